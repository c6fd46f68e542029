// Fuzzes the length-delimited decoder of the three messages that arrive from
// outside: DataRoom, ConfigurationCommit and GcgResponse. The first input
// byte chooses the message. A decoded value must encode, decode again to an
// equal value and encode to the same bytes; a decode whose Blobs and Texts
// view the input gives the same value (and debug text) or the same error,
// every non-empty Blob and Text it makes lies in the input, and a copy of
// its tree refers to the input nowhere. The generated decoder reads the same
// value, or fails with the same error, as the table-driven one. The
// generated encoder writes the same bytes (and length) as the table-driven
// one, for the decoded value and for the value decoded viewing the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "kvl/proto/proto.hpp"
#include "fuzz_common.hpp"

namespace {

using kvl::proto::Card;
using kvl::proto::FieldInfo;
using kvl::proto::Kind;
using kvl::proto::MessageInfo;

// Calls `fn` with every Blob and Text (also in lists) of a decoded tree.
template <class F>
void for_each_piece(const MessageInfo& info, const void* message, F& fn) {
  const char* base = static_cast<const char*>(message);
  for (std::uint32_t i = 0; i < info.field_count; ++i) {
    const FieldInfo& f = info.fields[i];
    const void* slot = base + f.offset;
    const bool piece = f.kind == Kind::Blob || f.kind == Kind::Text;
    if (piece && f.card == Card::Plain) {
      fn(*static_cast<const kvl::proto::Blob*>(slot));
    } else if (piece && f.card == Card::Optional) {
      if (const auto& t = *static_cast<const std::optional<kvl::proto::Text>*>(slot)) fn(*t);
    } else if (piece && f.card == Card::Repeated) {
      for (const kvl::proto::Text& t : *static_cast<const kvl::proto::TextList*>(slot)) fn(t);
    } else if (f.kind != Kind::Message) {
      continue;
    } else if (f.card == Card::Plain) {
      if (const void* held = static_cast<const kvl::proto::BoxBase*>(slot)->ptr_) for_each_piece(*f.message, held, fn);
    } else if (f.card == Card::Oneof) {
      const auto& oneof = *static_cast<const kvl::proto::OneofBase*>(slot);
      if (oneof.member() == &f) for_each_piece(*f.message, oneof.value(), fn);
    } else if (f.card == Card::Repeated) {
      std::size_t n = f.vec_ops->size(slot);
      const char* data = static_cast<const char*>(f.vec_ops->data(const_cast<void*>(slot)));
      for (std::size_t k = 0; k < n; ++k) for_each_piece(*f.message, data + k * f.message->size, fn);
    } else if (f.card == Card::Map) {
      struct Ctx {
        const MessageInfo* info;
        F* fn;
      } ctx{f.message, &fn};
      f.map_ops->for_each(slot, &ctx, [](void* c, const std::string&, const void* value) {
        auto& x = *static_cast<Ctx*>(c);
        for_each_piece(*x.info, value, *x.fn);
      });
    }
  }
}

// Whether any non-empty Blob or Text of the tree lies outside (`inside`
// false) or inside (`inside` true) `input`.
template <class M>
bool any_piece(const M& message, std::string_view input, bool inside) {
  bool found = false;
  auto check = [&](const kvl::proto::Blob& b) {
    if (b.empty()) return;
    bool in = b.data() >= input.data() && b.data() + b.size() <= input.data() + input.size();
    if (in == inside) found = true;
  };
  for_each_piece(M::proto_info, &message, check);
  return found;
}

// The generated encoder against the table-driven one.
template <class M>
void same_as_table(const M& message) {
  std::string table;
  kvl::proto::detail::encode_append_by_table(M::proto_info, &message, table, true);
  if (kvl::proto::encode_length_delimited(message) != table) std::abort();
  std::string plain;
  kvl::proto::detail::encode_append_by_table(M::proto_info, &message, plain, false);
  if (kvl::proto::encode(message) != plain || kvl::proto::encoded_len(message) != plain.size()) std::abort();
}

// The table-driven decoder's value of `input`, or its error (`failed`).
template <class M>
M by_table(std::string_view input, std::optional<kvl::proto::DecodeError>& failed) {
  M message;
  try {
    kvl::proto::detail::decode_by_table(M::proto_info, &message, input, true);
  } catch (const kvl::proto::DecodeError& e) {
    failed = e;
  }
  return message;
}

template <class M>
void round_trip(std::string_view input) {
  std::optional<kvl::proto::DecodeError> table_error;
  const M table = by_table<M>(input, table_error);
  M first;
  try {
    first = kvl::proto::decode_length_delimited<M>(input);
  } catch (const kvl::proto::DecodeError& e) {
    if (!table_error || !(*table_error == e)) std::abort();
    // Every error renders, and viewing the input fails the same way.
    if (e.display().empty() || e.debug().empty()) std::abort();
    try {
      (void)kvl::proto::decode_length_delimited<M>(input, {.blobs_view_input = true});
    } catch (const kvl::proto::DecodeError& again) {
      if (!(again == e)) std::abort();
      return;
    }
    std::abort();
  }
  if (table_error || !(table == first)) std::abort();
  // Viewing the input decodes the same value, every piece in the input; a
  // copy owns its bytes.
  {
    M viewed = kvl::proto::decode_length_delimited<M>(input, {.blobs_view_input = true});
    if (!(viewed == first)) std::abort();
    if (kvl::proto::debug_text(viewed) != kvl::proto::debug_text(first)) std::abort();
    if (any_piece(viewed, input, false)) std::abort();
    same_as_table(viewed);
    M copy = viewed;
    if (!(copy == first) || any_piece(copy, input, true)) std::abort();
  }
  if (any_piece(first, input, true)) std::abort();
  same_as_table(first);
  std::string encoded = kvl::proto::encode_length_delimited(first);
  M second = kvl::proto::decode_length_delimited<M>(encoded);
  if (!(second == first)) std::abort();
  if (kvl::proto::encode_length_delimited(second) != encoded) std::abort();
  if (kvl::proto::debug_text(second) != kvl::proto::debug_text(first)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      round_trip<data_room::DataRoom>(input);
      break;
    case 1:
      round_trip<data_room::ConfigurationCommit>(input);
      break;
    default:
      round_trip<gcg::GcgResponse>(input);
      break;
  }
  return 0;
}
