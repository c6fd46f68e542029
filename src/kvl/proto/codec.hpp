// Canonical encoding, decoding and the debug text of every generated message.
//
// Encoding writes the fields in declaration order, leaves default scalars out
// and always writes present message fields, set `optional` scalars and set
// oneof members, even when they are empty. The exact length is computed
// first, so every output is allocated once. Decoding follows the protobuf
// wire format with the platform's rules (merging of repeated occurrences,
// unknown fields skipped, a nesting budget of 100) and throws DecodeError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kvl/proto/debug_text.hpp"
#include "kvl/proto/decode_error.hpp"
#include "kvl/proto/runtime.hpp"
#include "kvl/proto/splice.hpp"

namespace kvl::proto {

// How a decode stores what it reads.
struct DecodeOptions {
  // The fields held in a Blob or a Text (`bytes` and `string` marked
  // `[ctype = STRING_PIECE]`; a Text is a Blob, checked as UTF-8 all the
  // same) view their bytes in the input instead of copying them: the decoded
  // message must not outlive the input (copies of such a Blob own their
  // bytes; see blob.hpp). For callers that only read or compare what they
  // decode while the input lives.
  bool blobs_view_input = false;
};

namespace detail {
std::size_t encoded_len(const MessageInfo& info, const void* message);
void encode_append(const MessageInfo& info, const void* message, std::string& out, bool length_delimited);
// The same with the table-driven encoder alone, never the generated one: the
// reference that tests and fuzzers hold the generated encoders to.
void encode_append_by_table(const MessageInfo& info, const void* message, std::string& out, bool length_delimited);
// Computes the encoding's whole length `total` (with its length prefix where
// `length_delimited`), asks `room(context, total)` where to write it and
// writes exactly `total` bytes there.
void encode_into(const MessageInfo& info, const void* message, bool length_delimited,
                 char* (*room)(void* context, std::size_t total), void* context);
std::size_t encode_into_splicing(const MessageInfo& info, const void* message,
                                 char* (*room)(void* context, std::size_t total), void* context, SpliceList& splices);
void decode(const MessageInfo& info, void* message, std::string_view bytes, bool length_delimited, DecodeOptions options = {});
// The same with the table-driven decoder alone, never the generated one: the
// reference that tests and fuzzers hold the generated decoders to.
void decode_by_table(const MessageInfo& info, void* message, std::string_view bytes, bool length_delimited,
                     DecodeOptions options = {});
}  // namespace detail

// Length of the plain encoding.
template <Message M>
std::size_t encoded_len(const M& message) {
  return detail::encoded_len(M::proto_info, &message);
}

// Appends the plain encoding (no length prefix) to `out`.
template <Message M>
void encode_append(const M& message, std::string& out) {
  detail::encode_append(M::proto_info, &message, out, false);
}

// The plain encoding (no length prefix): what history pins hash.
template <Message M>
std::string encode(const M& message) {
  std::string out;
  detail::encode_append(M::proto_info, &message, out, false);
  return out;
}

// Appends the varint of the plain length and the plain encoding to `out`.
template <Message M>
void encode_append_length_delimited(const M& message, std::string& out) {
  detail::encode_append(M::proto_info, &message, out, true);
}

// The same bytes written into a buffer of the caller's own: `room(total)`
// returns where the `total` bytes of the encoding go (for example the end
// of a buffer grown by `total` without filling it first).
template <Message M, class Room>
void encode_length_delimited_into(const M& message, Room&& room) {
  detail::encode_into(
      M::proto_info, &message, true,
      [](void* context, std::size_t total) -> char* { return (*static_cast<std::remove_reference_t<Room>*>(context))(total); },
      &room);
}

// The same, splicing: lent Blob contents of at least kSpliceMin bytes are
// left out of the bytes written and appended to `splices`, their offsets
// counted from the start of the room `room` gave. Returns how many bytes
// were written: `total` less the contents left out.
template <Message M, class Room>
std::size_t encode_length_delimited_into_splicing(const M& message, Room&& room, SpliceList& splices) {
  return detail::encode_into_splicing(
      M::proto_info, &message,
      [](void* context, std::size_t total) -> char* { return (*static_cast<std::remove_reference_t<Room>*>(context))(total); },
      &room, splices);
}

// The varint of the plain length followed by the plain encoding.
template <Message M>
std::string encode_length_delimited(const M& message) {
  std::string out;
  detail::encode_append(M::proto_info, &message, out, true);
  return out;
}

// The same bytes as a Blob, written once: into the thread's open message
// arena (arena.hpp), which the Blob then shares, when one is open and they
// fit a chunk; owned otherwise. For encodings nested into the bytes fields
// of the messages being built.
template <Message M>
Blob encode_length_delimited_blob(const M& message) {
  Blob out;
  encode_length_delimited_into(message, [&out](std::size_t total) { return out.assign_room(total); });
  return out;
}

// Reads one length-delimited message; bytes after the frame are ignored.
template <Message M>
M decode_length_delimited(std::string_view bytes, DecodeOptions options = {}) {
  M message;
  detail::decode(M::proto_info, &message, bytes, true, options);
  return message;
}

template <Message M>
M decode_length_delimited(std::span<const std::uint8_t> bytes) {
  return decode_length_delimited<M>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Reads a plain message: all of `bytes` is the message.
template <Message M>
M decode(std::string_view bytes, DecodeOptions options = {}) {
  M message;
  detail::decode(M::proto_info, &message, bytes, false, options);
  return message;
}

// The one-line debug text, e.g. `DataRoom { id: "r", name: "", ... }`.
template <Message M>
std::string debug_text(const M& message) {
  std::string out;
  detail::append_debug(out, M::proto_info, &message);
  return out;
}

// A list of messages: `[A { .. }, A { .. }]`.
template <Message M>
std::string debug_text(const std::vector<M>& messages) {
  std::string out = "[";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i != 0) out.append(", ");
    detail::append_debug(out, M::proto_info, &messages[i]);
  }
  out.push_back(']');
  return out;
}

}  // namespace kvl::proto
