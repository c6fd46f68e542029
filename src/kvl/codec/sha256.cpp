// The low-level SHA256_* calls keep the whole state in a trivially copyable
// struct, which is what makes copying a running hash cheap; OpenSSL 3 marks
// them deprecated in favour of EVP contexts, whose copies allocate.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "kvl/codec/sha256.hpp"

#include <openssl/sha.h>

#include <cstring>
#include <new>
#include <type_traits>

#include "kvl/codec/hex.hpp"
#include "kvl/error/error.hpp"

namespace kvl::codec {
namespace {

static_assert(std::is_trivially_copyable_v<SHA256_CTX>);
static_assert(sizeof(SHA256_CTX) <= 128 && alignof(SHA256_CTX) <= 8);

SHA256_CTX* ctx(std::array<unsigned char, 128>& storage) {
  return std::launder(reinterpret_cast<SHA256_CTX*>(storage.data()));
}

}  // namespace

Sha256::Sha256() : state_{} {
  auto* c = new (state_.data()) SHA256_CTX;
  if (SHA256_Init(c) != 1) throw error::Defect("SHA256_Init failed");
}

Sha256& Sha256::update(std::string_view bytes) {
  if (!bytes.empty() && SHA256_Update(ctx(state_), bytes.data(), bytes.size()) != 1) {
    throw error::Defect("SHA256_Update failed");
  }
  return *this;
}

Sha256Digest Sha256::digest() const {
  auto copy = state_;
  Sha256Digest out{};
  if (SHA256_Final(out.data(), ctx(copy)) != 1) throw error::Defect("SHA256_Final failed");
  return out;
}

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest out{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
  return out;
}

std::string digest_bytes(const Sha256Digest& digest) {
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

std::string sha256_hex(std::string_view bytes) { return hex_encode(std::span<const std::uint8_t>(sha256(bytes))); }

}  // namespace kvl::codec
