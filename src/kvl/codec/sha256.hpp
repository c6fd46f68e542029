// SHA-256, one-shot and incremental.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kvl::codec {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The running state of a SHA-256 computation. It is a plain value: copying
// it copies the state (a few dozen bytes, no allocation), so a copy can be
// extended independently of the original.
class Sha256 {
 public:
  Sha256();

  Sha256& update(std::string_view bytes);
  Sha256& update(std::span<const std::uint8_t> bytes) {
    return update(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

  // The digest of everything fed so far. The state is left as it was, so
  // more bytes may follow and later digests cover them too.
  Sha256Digest digest() const;

 private:
  // Storage for the library's hashing context, which is a plain C struct.
  alignas(8) std::array<unsigned char, 128> state_;
};

Sha256Digest sha256(std::string_view bytes);

// The digest as a byte string (32 bytes) and as lower-case hex (64 digits).
std::string digest_bytes(const Sha256Digest& digest);
std::string sha256_hex(std::string_view bytes);

}  // namespace kvl::codec
