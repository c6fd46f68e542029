// The generated encoders against the table-driven one: for every message of
// the schema, the same bytes and lengths, plain and length-delimited, for
// random trees and for trees set to the edge values of every field kind
// (zero and negative numbers, -0.0, set optional scalars of value 0, empty
// and long texts, present empty messages, every oneof member, map entries
// with an empty key or an empty value, deep and wide nesting).
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kvl/proto/proto.hpp"
#include "random_fill.hpp"

namespace {

using kvl::proto::Card;
using kvl::proto::FieldInfo;
using kvl::proto::Kind;
using kvl::proto::MessageInfo;

using kvl::proto::testing::Owned;

// Both encoders give the same bytes, and encoded_len the same length.
void expect_same(const MessageInfo& info, const void* message, const std::string& what) {
  for (bool delimited : {false, true}) {
    std::string generated = "prefix";
    std::string table = "prefix";
    kvl::proto::detail::encode_append(info, message, generated, delimited);
    kvl::proto::detail::encode_append_by_table(info, message, table, delimited);
    ASSERT_EQ(generated, table) << info.full_name << " " << what << (delimited ? " (length-delimited)" : "");
    if (!delimited) {
      EXPECT_EQ(kvl::proto::detail::encoded_len(info, message), table.size() - 6) << info.full_name << " " << what;
    }
  }
}

// One edge value of each kind, chosen by `variant`.
struct Edges {
  int variant;

  std::string text() const {
    switch (variant % 4) {
      case 0:
        return "";
      case 1:
        return "é";
      case 2:
        return std::string(200, 'x');  // a two-byte length
      default:
        return std::string(20000, 'y');  // a three-byte length
    }
  }
  std::uint64_t number() const {
    static const std::uint64_t values[] = {0, 1, 127, 128, 16383, 16384, 0x7fffffff, 0x80000000u, ~std::uint64_t{0}};
    return values[variant % std::size(values)];
  }
  float real() const {
    static const float values[] = {0.0f, -0.0f, 1.5f, -3.0f, std::numeric_limits<float>::infinity()};
    return values[variant % std::size(values)];
  }

  void scalar(Kind kind, void* v) const {
    switch (kind) {
      case Kind::Bool:
        *static_cast<bool*>(v) = variant % 2 == 1;
        return;
      case Kind::Int32:
      case Kind::Enum: {
        static const std::int32_t values[] = {0, 1, -1, std::numeric_limits<std::int32_t>::min(), 300};
        std::int32_t x = values[variant % std::size(values)];
        std::memcpy(v, &x, sizeof x);
        return;
      }
      case Kind::Uint32:
        *static_cast<std::uint32_t*>(v) = static_cast<std::uint32_t>(number());
        return;
      case Kind::Int64:
        *static_cast<std::int64_t*>(v) = static_cast<std::int64_t>(number());
        return;
      case Kind::Uint64:
        *static_cast<std::uint64_t*>(v) = number();
        return;
      case Kind::Float:
        *static_cast<float*>(v) = real();
        return;
      case Kind::String:
      case Kind::Bytes:
        *static_cast<std::string*>(v) = text();
        return;
      case Kind::Blob:
      case Kind::Text:
        *static_cast<kvl::proto::Blob*>(v) = text();
        return;
      case Kind::Message:
        return;
    }
  }

  template <class T>
  void optional(Kind kind, void* slot) const {
    scalar(kind, &static_cast<std::optional<T>*>(slot)->emplace());
  }

  // Sets every field of `message` (members of a oneof: the `variant`-th,
  // counting from each oneof's first); nested messages `depth` deep, empty
  // below.
  void fill(const MessageInfo& info, void* message, int depth) const {
    for (std::uint32_t i = 0; i < info.field_count; ++i) {
      const FieldInfo& f = info.fields[i];
      void* slot = static_cast<char*>(message) + f.offset;
      switch (f.card) {
        case Card::Plain:
          if (f.kind == Kind::Message) {
            auto& box = *static_cast<kvl::proto::BoxBase*>(slot);
            box.ptr_ = f.message->ops->create();
            if (depth > 0) fill(*f.message, box.ptr_, depth - 1);
          } else {
            scalar(f.kind, slot);
          }
          break;
        case Card::Optional:
          switch (f.kind) {
            case Kind::Bool:
              optional<bool>(f.kind, slot);
              break;
            case Kind::Int32:
            case Kind::Enum:
              optional<std::int32_t>(f.kind, slot);
              break;
            case Kind::Uint32:
              optional<std::uint32_t>(f.kind, slot);
              break;
            case Kind::Int64:
              optional<std::int64_t>(f.kind, slot);
              break;
            case Kind::Uint64:
              optional<std::uint64_t>(f.kind, slot);
              break;
            case Kind::Float:
              optional<float>(f.kind, slot);
              break;
            case Kind::Blob:
            case Kind::Text:
              optional<kvl::proto::Text>(f.kind, slot);
              break;
            default:
              optional<std::string>(f.kind, slot);
              break;
          }
          break;
        case Card::Repeated:
          for (int k = 0; k < 2; ++k) {
            if (f.kind == Kind::Message) {
              void* element = f.vec_ops->append(slot);
              if (depth > 0) fill(*f.message, element, depth - 1);
            } else if (f.kind == Kind::Text || f.kind == Kind::Blob) {
              static_cast<kvl::proto::TextList*>(slot)->push_back(Edges{variant + k}.text());
            } else {
              static_cast<std::vector<std::string>*>(slot)->push_back(Edges{variant + k}.text());
            }
          }
          break;
        case Card::Map:
          // An entry with an empty key, one with an empty (or default) value.
          for (int k = 0; k < 2; ++k) {
            void* value = f.map_ops->create_value();
            if (f.kind == Kind::Message) {
              if (k == 0 && depth > 0) fill(*f.message, value, depth - 1);
            } else if (k == 0) {
              *static_cast<std::string*>(value) = Edges{variant + 1}.text();
            }
            f.map_ops->assign(slot, k == 0 ? std::string() : std::string("key"), value);
            f.map_ops->destroy_value(value);
          }
          break;
        case Card::Oneof: {
          if (!f.oneof_first) break;
          const FieldInfo& member = info.fields[i + static_cast<std::uint32_t>(variant) % f.oneof_span];
          void* value = static_cast<kvl::proto::OneofBase*>(slot)->emplace_default(&member);
          if (member.kind == Kind::Message) {
            if (depth > 0) fill(*member.message, value, depth - 1);
          } else {
            *static_cast<std::string*>(value) = text();
          }
          break;
        }
      }
    }
  }
};

TEST(ProtoEncoder, EveryMessageIsGenerated) {
  for (const MessageInfo* info : kvl::proto::all_messages()) {
    EXPECT_NE(info->encoded_len, nullptr) << info->full_name;
    EXPECT_NE(info->write, nullptr) << info->full_name;
  }
}

TEST(ProtoEncoder, EdgeValuesOfEveryFieldKind) {
  for (const MessageInfo* info : kvl::proto::all_messages()) {
    {
      Owned empty(*info);
      expect_same(*info, empty.message, "default");
    }
    for (int variant = 0; variant < 12; ++variant) {
      for (int depth : {0, 3}) {
        Owned m(*info);
        Edges{variant}.fill(*info, m.message, depth);
        expect_same(*info, m.message, "variant " + std::to_string(variant) + " depth " + std::to_string(depth));
      }
    }
  }
}

TEST(ProtoEncoder, RandomTrees) {
  std::uint64_t seed = 1;
  for (const MessageInfo* info : kvl::proto::all_messages()) {
    for (int round = 0; round < 40; ++round, ++seed) {
      kvl::proto::testing::RandomFill fill(seed);
      Owned m(*info);
      fill.fill(*info, m.message);
      expect_same(*info, m.message, "seed " + std::to_string(seed));
    }
  }
}

// More nested messages than the size cache keeps inline, and lists long
// enough for the lookahead of the list walks.
TEST(ProtoEncoder, WideTrees) {
  const MessageInfo& info = data_room::DataRoomConfiguration::proto_info;
  for (std::size_t top : {1u, 2u, 3u, 200u, 1000u}) {
    kvl::proto::testing::RandomFill fill(top, 6);
    Owned m(info);
    fill.fill(info, m.message, top);
    expect_same(info, m.message, "lists of " + std::to_string(top));
  }
}

}  // namespace
