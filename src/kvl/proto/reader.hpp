// The decoder's building blocks, shared by the table-driven decoder
// (codec.cpp) and the decoders that protogen generates for each message
// (the `proto_decode` of every generated struct, which MessageInfo::decode
// points to).
//
// Every read is bounded by the end of the whole input; a message's own end
// is checked after each of its fields. A fault throws DecodeError; the
// decoder of the message that was reading a field when it happened adds
// that field to the error's stack (push_context) and rethrows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "kvl/proto/arena.hpp"
#include "kvl/proto/blob.hpp"
#include "kvl/proto/decode_error.hpp"
#include "kvl/proto/list.hpp"
#include "kvl/proto/text.hpp"

namespace kvl::proto {

struct FieldInfo;
struct MessageInfo;

namespace detail {

struct Reader {
  const std::uint8_t* p;
  const std::uint8_t* end;
  bool view_input;  // Blobs and Texts view their bytes in the input
  DecodeArena* arena;  // the decode's, for the bytes of Blobs and Texts
  std::size_t remaining() const noexcept { return static_cast<std::size_t>(end - p); }
};

[[noreturn]] void fail(const char* description);
[[noreturn]] void wire_mismatch(std::uint32_t found, std::uint32_t expected);
std::uint64_t read_varint_slow(Reader& r);
void read_key_slow(Reader& r, std::uint32_t& number, std::uint32_t& wire);
std::size_t read_len_slow(Reader& r);

[[gnu::always_inline]] inline std::uint64_t read_varint(Reader& r) {
  if (r.p < r.end && *r.p < 0x80) [[likely]] return *r.p++;
  return read_varint_slow(r);
}

// Keys of fields 1 to 15 are one byte: read those here, the rest (and every
// fault) on the slow path.
[[gnu::always_inline]] inline void read_key(Reader& r, std::uint32_t& number, std::uint32_t& wire) {
  if (r.p < r.end) [[likely]] {
    std::uint32_t key = *r.p;
    if (key < 0x80 && (key & 7) <= 5 && key >= 8) [[likely]] {
      ++r.p;
      wire = key & 7;
      number = key >> 3;
      return;
    }
  }
  read_key_slow(r, number, wire);
}

[[gnu::always_inline]] inline void check_wire(std::uint32_t found, std::uint32_t expected) {
  if (found != expected) [[unlikely]] wire_mismatch(found, expected);
}

// Lengths below 16384 (one or two bytes) here, the rest on the slow path.
[[gnu::always_inline]] inline std::size_t read_len(Reader& r) {
  const std::uint8_t* p = r.p;
  if (r.end - p >= 2) [[likely]] {
    std::size_t n = p[0];
    std::size_t used = 1;
    if (n >= 0x80) {
      std::size_t b1 = p[1];
      if (b1 >= 0x80) return read_len_slow(r);
      n = (n & 0x7F) | (b1 << 7);
      used = 2;
    }
    if (n <= static_cast<std::size_t>(r.end - p) - used) [[likely]] {
      r.p = p + used;
      return n;
    }
  }
  return read_len_slow(r);
}

[[gnu::always_inline]] inline float read_float(Reader& r) {
  if (r.remaining() < 4) [[unlikely]] fail("buffer underflow");
  float v;
  std::memcpy(&v, r.p, 4);
  r.p += 4;
  return v;
}

// A string or bytes value into a std::string; `text`: checked as UTF-8.
void read_text(Reader& r, std::string& out, bool text);
// A bytes value into a Blob: copied into the decode's arena, or viewed in
// the input.
void read_blob(Reader& r, Blob& out);
// A string value into a Text: checked as UTF-8, then as read_blob.
void read_text_piece(Reader& r, Text& out);
// Skips the value of an unknown field.
void skip_field(Reader& r, std::uint32_t wire, std::uint32_t number, std::uint32_t budget);

// The capacity a full list of `size` elements grows to: what the rest of
// this message holds for a list that is empty so far (`r.p` is at the value
// of the current element), at least twice the size otherwise.
std::size_t grown_capacity(std::size_t size, const FieldInfo& f, const Reader& r, const std::uint8_t* limit) noexcept;

// A new last element of `list`, which field `f` fills.
template <class L>
[[gnu::always_inline]] inline typename L::value_type& next_element(L& list, const FieldInfo& f, const Reader& r,
                                                                   const std::uint8_t* limit) {
  if (list.size() == list.capacity()) [[unlikely]] list.reserve(grown_capacity(list.size(), f, r, limit));
  return list.emplace_back();
}

// A nested message read by `Decode` (a message's generated decoder):
// `budget` is the budget of the level holding the field.
template <auto Decode, class M>
[[gnu::always_inline]] inline void decode_nested(M& message, Reader& r, std::uint32_t budget) {
  if (budget == 0) [[unlikely]] fail("recursion limit reached");
  const std::size_t n = read_len(r);
  Decode(message, r, r.p + n, budget - 1);
}

// One field of the message at `message` as the tables read it, key
// included: what a generated decoder leaves to them (longer keys, unknown
// fields, wrong wire types). `f` is set to the field read (nullptr while
// the key is read or an unknown field skipped), for the error's context.
void decode_field_by_table(const MessageInfo& info, void* message, Reader& r, const std::uint8_t* limit,
                           std::uint32_t budget, const FieldInfo*& f);
// A map entry of field `f` into the map at `slot`.
void decode_map_entry(const FieldInfo& f, void* slot, Reader& r, std::uint32_t budget);

// Adds field `f` of `info` (if any) to the error's stack.
void push_context(DecodeError& e, const MessageInfo& info, const FieldInfo* f);

}  // namespace detail
}  // namespace kvl::proto
