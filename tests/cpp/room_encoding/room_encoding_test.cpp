// The large-room helpers of the room writer: the encoding written once at its
// exact size is the codec's, and the prefix comparison of the verify shortcut
// tells every kind of given frame apart as a byte comparison would.
#include <string>

#include <gtest/gtest.h>

#include "kvl/proto/codec.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/room_encoding/room_encoding.hpp"

namespace {

namespace re = kvl::room_encoding;

::data_room::DataRoom room_with_name_of(std::size_t size) {
  ::data_room::DataRoom room;
  room.id = "room";
  room.name = std::string(size, 'n');
  auto& element = room.initial_configuration.emplace().elements.emplace_back();
  element.id = "leaf";
  element.element.set_ComputeNode().node_name = "Leaf";
  return room;
}

TEST(RoomEncoding, EncodesOnceAsTheCodecDoes) {
  // Small, one-byte and multi-byte length prefixes, and a buffer large
  // enough to be advised.
  for (std::size_t size : {0u, 100u, 100'000u, 40u << 20}) {
    const auto room = room_with_name_of(size);
    const std::string ours = re::encode_length_delimited_once(room);
    EXPECT_EQ(ours, kvl::proto::encode_length_delimited(room)) << size;
    EXPECT_TRUE(re::is_encoding_prefix(ours, room)) << size;
  }
}

// The same length as a varint of one byte more than it needs.
std::string padded_prefix(std::size_t n) {
  std::string prefix = re::length_prefix(n);
  prefix.back() = static_cast<char>(prefix.back() | 0x80);
  prefix.push_back('\0');
  return prefix;
}

TEST(RoomEncoding, PrefixComparisonAsBytes) {
  const auto room = room_with_name_of(300);  // a two-byte length prefix
  const std::string frame = kvl::proto::encode_length_delimited(room);
  const std::string plain = kvl::proto::encode(room);
  const struct {
    const char* name;
    std::string given;
    bool same;
  } cases[] = {
      {"the frame", frame, true},
      {"bytes after the frame", frame + "\x00junk", true},
      {"empty", "", false},
      {"an unfinished varint", "\x80", false},
      {"a varint of eleven bytes", std::string(10, '\x80') + "\x01", false},
      {"the frame cut short", frame.substr(0, frame.size() - 1), false},
      {"only the prefix", frame.substr(0, 2), false},
      {"a padded length prefix", padded_prefix(plain.size()) + plain, false},
      {"a shorter stated length", re::length_prefix(plain.size() - 1) + plain, false},
      {"a longer stated length", re::length_prefix(plain.size() + 1) + plain + "x", false},
      {"a huge stated length", std::string("\xff\xff\xff\xff\xff\xff\xff\xff\x7f") + plain, false},
      {"another last byte", frame.substr(0, frame.size() - 1) + "X", false},
  };
  for (const auto& c : cases) EXPECT_EQ(re::is_encoding_prefix(c.given, room), c.same) << c.name;
}

TEST(RoomEncoding, ReadsLengthPrefixes) {
  std::size_t value = 0;
  std::size_t len = 0;
  for (std::size_t n : {0u, 127u, 128u, 300u, 1u << 28}) {
    const std::string prefix = re::length_prefix(n);
    ASSERT_TRUE(re::read_length_prefix(prefix + "rest", value, len)) << n;
    EXPECT_EQ(value, n);
    EXPECT_EQ(len, prefix.size());
  }
  EXPECT_FALSE(re::read_length_prefix("", value, len));
  EXPECT_FALSE(re::read_length_prefix("\xff\xff", value, len));
}

}  // namespace
