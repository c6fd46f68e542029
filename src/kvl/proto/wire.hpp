// The encoder's building blocks, shared by the table-driven encoder
// (codec.cpp) and the encoders that protogen generates for each message
// (the `proto_encoded_len` / `proto_write` of every generated struct, which
// MessageInfo::encoded_len / write point to).
//
// An encoding takes two passes: the size pass computes a message's length
// and records the length of every nested message in visiting order in a
// SizeCache; the write pass visits them in the same order and takes each
// recorded length as it writes the nested message's prefix.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "kvl/proto/blob.hpp"
#include "kvl/proto/splice.hpp"

namespace kvl::proto::detail {

// Lengths of nested messages in visiting order (a message cannot exceed
// 2 GiB on the wire, so 32 bits suffice). The first lengths are kept on the
// stack: most encodings nest few messages and then allocate nothing.
class SizeCache {
 public:
  SizeCache() = default;
  SizeCache(const SizeCache&) = delete;
  SizeCache& operator=(const SizeCache&) = delete;

  std::size_t size() const noexcept { return size_; }
  const std::uint32_t* data() const noexcept { return data_; }
  std::uint32_t& operator[](std::size_t i) noexcept { return data_[i]; }
  void push_back(std::uint32_t len) {
    if (size_ == capacity_) [[unlikely]] grow();
    data_[size_++] = len;
  }
  // Takes the next entry, for a nested length that is filled in later.
  std::size_t open() {
    if (size_ == capacity_) [[unlikely]] grow();
    return size_++;
  }

 private:
  void grow() {
    const std::size_t capacity = capacity_ * 2;
    std::unique_ptr<std::uint32_t[]> bigger(new std::uint32_t[capacity]);
    std::memcpy(bigger.get(), data_, size_ * sizeof(std::uint32_t));
    heap_ = std::move(bigger);
    data_ = heap_.get();
    capacity_ = capacity;
  }

  static constexpr std::size_t kInline = 128;
  std::uint32_t inline_[kInline];
  std::uint32_t* data_ = inline_;
  std::size_t size_ = 0;
  std::size_t capacity_ = kInline;
  std::unique_ptr<std::uint32_t[]> heap_;
};

[[gnu::always_inline]] inline std::size_t varint_len(std::uint64_t v) noexcept {
  if (v < 0x80) return 1;
  if (v < 0x4000) return 2;
  return static_cast<std::size_t>((std::bit_width(v) + 6) / 7);
}
[[gnu::always_inline]] inline std::size_t delimited_len(std::size_t n) noexcept { return varint_len(n) + n; }
// An int32 (or enumeration) on the wire: sign-extended to 64 bits.
[[gnu::always_inline]] inline std::uint64_t signed32_wire(std::int32_t v) noexcept {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
}

[[gnu::always_inline]] inline char* put_varint(char* p, std::uint64_t v) noexcept {
  if (v < 0x80) {
    *p = static_cast<char>(v);
    return p + 1;
  }
  while (v >= 0x80) {
    *p++ = static_cast<char>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<char>(v);
  return p;
}
// The length prefix of a nested part.
[[gnu::always_inline]] inline char* put_len(char* p, std::uint64_t n) noexcept {
  if (n < 0x80) {
    *p = static_cast<char>(n);
    return p + 1;
  }
  if (n < 0x4000) {
    p[0] = static_cast<char>(n | 0x80);
    p[1] = static_cast<char>(n >> 7);
    return p + 2;
  }
  return put_varint(p, n);
}

// Copies n bytes: the short texts of most fields (ids, names, paths) with
// two overlapping moves instead of a call.
template <std::size_t W>
[[gnu::always_inline]] inline void copy_two_moves(char* p, const char* s, std::size_t n) noexcept {
  char head[W], tail[W];
  std::memcpy(head, s, W);
  std::memcpy(tail, s + n - W, W);
  std::memcpy(p, head, W);
  std::memcpy(p + n - W, tail, W);
}
[[gnu::always_inline]] inline void copy_bytes(char* p, const char* s, std::size_t n) noexcept {
  if (n > 32) {
    std::memcpy(p, s, n);
  } else if (n > 16) {
    copy_two_moves<16>(p, s, n);
  } else if (n >= 8) {
    copy_two_moves<8>(p, s, n);
  } else if (n >= 4) {
    copy_two_moves<4>(p, s, n);
  } else if (n != 0) {
    p[0] = s[0];
    p[n / 2] = s[n / 2];
    p[n - 1] = s[n - 1];
  }
}
[[gnu::always_inline]] inline char* put_bytes(char* p, std::string_view s) noexcept {
  p = put_len(p, s.size());
  copy_bytes(p, s.data(), s.size());
  return p + s.size();
}
// Non-empty bytes: the same without the empty case.
[[gnu::always_inline]] inline char* put_some_bytes(char* p, const char* s, std::size_t n) noexcept {
  p = put_len(p, n);
  copy_bytes(p, s, n);
  return p + n;
}

// The thread's splicing encode (encode_length_delimited_into_splicing), if
// one runs: large lent Blob contents are left out of its bytes and listed.
// (One pointer: the module's thread-locals must stay within the static TLS
// that the loader reserves for loaded modules.)
struct SpliceSink {
  SpliceList* list;
  const char* base;  // where the offsets count from
  std::size_t spliced = 0;  // bytes left out so far
};
extern thread_local SpliceSink* t_splices;

// Non-empty Blob contents: written, or, in a splicing encode, left out and
// listed where they belong when they are lent and at least kSpliceMin long.
[[gnu::always_inline]] inline char* put_blob(char* p, const Blob& blob) {
  const std::size_t n = blob.size();
  p = put_len(p, n);
  if (n >= kSpliceMin && blob.is_lent()) [[unlikely]] {
    if (SpliceSink* sink = t_splices) {
      sink->list->push_back(Splice{static_cast<std::size_t>(p - sink->base), blob.data(), n});
      sink->spliced += n;
      return p;
    }
  }
  copy_bytes(p, blob.data(), n);
  return p + n;
}

// A key of one, two or three bytes, known when the code is generated.
template <std::uint32_t Key>
[[gnu::always_inline]] inline char* put_key(char* p) noexcept {
  if constexpr (Key < 0x80) {
    *p = static_cast<char>(Key);
    return p + 1;
  } else if constexpr (Key < 0x4000) {
    p[0] = static_cast<char>(Key | 0x80);
    p[1] = static_cast<char>(Key >> 7);
    return p + 2;
  } else {
    return put_varint(p, Key);
  }
}
template <std::uint32_t Key>
inline constexpr std::size_t key_len = Key < 0x80 ? 1 : Key < 0x4000 ? 2 : Key < 0x200000 ? 3 : Key < 0x10000000 ? 4 : 5;

// The length of a nested message that has fields, by its size pass `Len`,
// recorded for the write.
template <auto Len, class M>
[[gnu::always_inline]] inline std::size_t nested_len(const M& message, SizeCache& cache) {
  const std::size_t at = cache.open();
  const std::size_t len = Len(message, cache);
  cache[at] = static_cast<std::uint32_t>(len);
  return len;
}

// Writes the length prefix and a nested message that has fields, by its
// write pass `Write`.
template <auto Write, class M>
[[gnu::always_inline]] inline char* put_nested(char* p, const M& message, const std::uint32_t*& lengths) {
  p = put_len(p, *lengths++);
  return Write(message, p, lengths);
}

inline void prefetch(const void* part) noexcept {
  if (part != nullptr) __builtin_prefetch(part);
}

}  // namespace kvl::proto::detail
