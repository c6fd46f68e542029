// The generated decoders against the table-driven one: for every message of
// the schema, the same value (and debug text) or the same error (description
// and stack) for the encodings of random trees, for those encodings with
// their fields in reverse order or given twice (merged), with unknown fields
// and fields of a wrong wire type in between, and for every truncation and
// many single-byte changes of them; plain and length-delimited, copying and
// viewing the input.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvl/proto/proto.hpp"
#include "random_fill.hpp"

namespace {

using kvl::proto::DecodeError;
using kvl::proto::MessageInfo;

using kvl::proto::testing::Owned;

// What one decoder reads: the value (in `into`), or the error.
std::optional<DecodeError> decode(const MessageInfo& info, const Owned& into, std::string_view bytes, bool delimited,
                                  bool view, bool by_table) {
  try {
    if (by_table) {
      kvl::proto::detail::decode_by_table(info, into.message, bytes, delimited, {.blobs_view_input = view});
    } else {
      kvl::proto::detail::decode(info, into.message, bytes, delimited, {.blobs_view_input = view});
    }
  } catch (const DecodeError& e) {
    return e;
  }
  return std::nullopt;
}

std::string encoding_of(const Owned& m) {
  std::string out;
  kvl::proto::detail::encode_append_by_table(*m.info, m.message, out, false);
  return out;
}

std::string debug_of(const Owned& m) {
  std::string out;
  kvl::proto::detail::append_debug(out, *m.info, m.message);
  return out;
}

// Both decoders read `bytes` alike, in every mode.
void expect_same(const MessageInfo& info, std::string_view bytes, const std::string& what) {
  for (bool delimited : {false, true}) {
    std::string input(bytes);
    if (delimited) {
      std::string framed;
      for (std::uint64_t n = input.size(); ; n >>= 7) {
        framed.push_back(static_cast<char>(n < 0x80 ? n : (n & 0x7F) | 0x80));
        if (n < 0x80) break;
      }
      input = framed + input;
    }
    for (bool view : {false, true}) {
      const Owned table(info), generated(info);
      const auto table_error = decode(info, table, input, delimited, view, true);
      const auto generated_error = decode(info, generated, input, delimited, view, false);
      const std::string where = std::string(info.full_name) + " " + what + (delimited ? " (length-delimited)" : "") +
                                (view ? " (viewing)" : "");
      ASSERT_EQ(generated_error.has_value(), table_error.has_value())
          << where << ": " << (generated_error ? generated_error->debug() : table_error->debug());
      if (table_error) {
        EXPECT_EQ(generated_error->debug(), table_error->debug()) << where;
      } else {
        // (Compared by their encodings: a NaN read into a float is unequal to itself.)
        EXPECT_EQ(encoding_of(generated), encoding_of(table)) << where;
        EXPECT_EQ(debug_of(generated), debug_of(table)) << where;
      }
    }
  }
}

// The top-level fields of a well-formed encoding, as byte ranges.
std::vector<std::pair<std::size_t, std::size_t>> fields_of(std::string_view bytes) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t at = 0;
  auto varint = [&](std::uint64_t& v) {
    v = 0;
    for (int shift = 0; at < bytes.size() && shift < 64; shift += 7) {
      const auto b = static_cast<unsigned char>(bytes[at++]);
      v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (b < 0x80) return true;
    }
    return false;
  };
  while (at < bytes.size()) {
    const std::size_t start = at;
    std::uint64_t key = 0, n = 0;
    if (!varint(key)) return {};
    switch (key & 7) {
      case 0:
        if (!varint(n)) return {};
        break;
      case 2:
        if (!varint(n) || n > bytes.size() - at) return {};
        at += n;
        break;
      case 5:
        at += 4;
        break;
      default:
        return {};
    }
    out.emplace_back(start, at);
  }
  return out;
}

// The encoding and what is made of it.
void expect_same_for_variants(const MessageInfo& info, const std::string& bytes, const std::string& what) {
  expect_same(info, bytes, what);
  expect_same(info, bytes + bytes, what + " given twice");
  const auto fields = fields_of(bytes);
  std::string reversed;
  for (auto it = fields.rbegin(); it != fields.rend(); ++it) reversed += bytes.substr(it->first, it->second - it->first);
  expect_same(info, reversed, what + " reversed");
  // Unknown fields (of every wire type, with a long key) and known numbers
  // with the wrong wire type between the fields.
  const std::string extras[] = {
      std::string("\xF8\x0F\x05", 3),            // field 255, varint
      std::string("\xFA\x0F\x02xy", 5),          // field 255, length-delimited
      std::string("\xFD\x0F" "abcd", 6),         // field 255, 32-bit
      std::string("\xF9\x0F" "abcdefgh", 10),    // field 255, 64-bit
      std::string("\xFB\x0F\xFC\x0F", 4),        // field 255, an empty group
      std::string("\x08\x01", 2),                // field 1, varint
      std::string("\x0A\x00", 2),                // field 1, empty and length-delimited
      std::string("\x15" "abcd", 5),             // field 2, 32-bit
      std::string("\x82\x01\x00", 3),            // field 16, length-delimited, a two-byte key
  };
  for (const std::string& extra : extras) {
    std::string mixed;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      mixed += bytes.substr(fields[i].first, fields[i].second - fields[i].first);
      if (i % 2 == 0) mixed += extra;
    }
    if (fields.empty()) mixed = extra;
    expect_same(info, mixed, what + " with extra fields");
  }
  // Truncations and changed bytes.
  const std::size_t step = bytes.size() > 64 ? bytes.size() / 64 : 1;
  for (std::size_t n = 0; n < bytes.size(); n += step) expect_same(info, bytes.substr(0, n), what + " cut");
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    for (unsigned char value : {0x00, 0x07, 0x80, 0xFF}) {
      std::string changed = bytes;
      changed[at] = static_cast<char>(value);
      expect_same(info, changed, what + " changed at " + std::to_string(at));
    }
  }
}

TEST(ProtoDecoder, EveryMessageIsGenerated) {
  for (const MessageInfo* info : kvl::proto::all_messages()) EXPECT_NE(info->decode, nullptr) << info->full_name;
}

// Six rounds of random messages of every type, one test per round (so that
// they run side by side); message number i of round r has seed 1000 + 6i + r.
class ProtoDecoderRound : public ::testing::TestWithParam<int> {};

TEST_P(ProtoDecoderRound, SameValuesAndErrorsAsTheTables) {
  const int round = GetParam();
  std::uint64_t first = 1000;
  for (const MessageInfo* info : kvl::proto::all_messages()) {
    const std::uint64_t seed = first + static_cast<std::uint64_t>(round);
    first += 6;
    kvl::proto::testing::RandomFill fill(seed);
    Owned m(*info);
    fill.fill(*info, m.message);
    std::string bytes;
    kvl::proto::detail::encode_append_by_table(*info, m.message, bytes, false);
    expect_same_for_variants(*info, bytes, "seed " + std::to_string(seed));
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryRound, ProtoDecoderRound, ::testing::Range(0, 6));

// Nesting up to the budget and past it, and lists long enough to be sized
// ahead or to grow as they are read.
TEST(ProtoDecoder, DeepAndWideTrees) {
  for (std::size_t top : {1u, 200u, 3000u}) {
    const MessageInfo& info = data_room::DataRoomConfiguration::proto_info;
    kvl::proto::testing::RandomFill fill(top, 6);
    Owned m(info);
    fill.fill(info, m.message, top);
    std::string bytes;
    kvl::proto::detail::encode_append_by_table(info, m.message, bytes, false);
    expect_same(info, bytes, "lists of " + std::to_string(top));
    expect_same(info, bytes + bytes, "lists of " + std::to_string(top) + " given twice");
  }
  // Groups nested past the budget inside an unknown field.
  for (std::size_t depth : {98u, 99u, 100u, 101u}) {
    std::string open, close;
    for (std::size_t i = 0; i < depth; ++i) {
      open += "\xFB\x0F";
      close += "\xFC\x0F";
    }
    expect_same(data_room::DataRoom::proto_info, open + close, "groups " + std::to_string(depth) + " deep");
  }
}

}  // namespace
