// Decoded trees share their storage with the decode (sub-messages and Blob
// bytes are cut from reference-counted chunks): parts keep working after the
// tree is gone, copies stay independent, and trees can be released on any
// thread.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kvl/proto/proto.hpp"

namespace {

std::string config_bytes(std::size_t i, std::size_t size) {
  std::string s(size, static_cast<char>('a' + i % 26));
  if (size != 0) s[0] = static_cast<char>(i);
  return s;
}

// Branches with configs of many sizes: empty, small, spanning chunks, and
// larger than any chunk.
data_room::DataRoom room_with_blobs(std::size_t count) {
  data_room::DataRoom room;
  room.id = "room";
  auto& elements = room.initial_configuration.emplace().elements;
  for (std::size_t i = 0; i < count; ++i) {
    auto& el = elements.emplace_back();
    el.id = "node_with_a_longer_identifier_" + std::to_string(i);
    auto& branch = el.element.set_ComputeNode().node.set_Branch();
    std::size_t size = i % 7 == 0 ? 0 : i % 11 == 0 ? 70000 + i : 500 + 37 * i;
    branch.config = config_bytes(i, size);
    branch.protocol.emplace().version = static_cast<std::uint32_t>(i);
    branch.dependencies = {"a_dependency_with_a_long_name_" + std::to_string(i)};
  }
  return room;
}

const data_room::ComputeNodeBranch& branch_of(const data_room::ConfigurationElement& el) {
  return *el.element.get_ComputeNode()->node.get_Branch();
}

TEST(ProtoArena, PartsOutliveTheirTree) {
  const data_room::DataRoom original = room_with_blobs(300);
  const std::string bytes = kvl::proto::encode(original);

  std::vector<data_room::ConfigurationElement> moved;
  std::vector<kvl::proto::Blob> configs;
  kvl::proto::Box<data_room::ComputeNodeProtocol> protocol;
  {
    auto decoded = kvl::proto::decode<data_room::DataRoom>(bytes);
    ASSERT_EQ(decoded, original);
    auto& elements = decoded.initial_configuration->elements;
    for (std::size_t i = 0; i < elements.size(); i += 3) moved.push_back(std::move(elements[i]));
    for (std::size_t i = 1; i < elements.size(); i += 3) configs.push_back(branch_of(elements[i]).config);
    protocol = std::move(elements[2].element.get_ComputeNode()->node.get_Branch()->protocol);
    EXPECT_FALSE(configs[0].is_lent());
  }
  // Overwrite the freed storage with other decodes.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(kvl::proto::decode<data_room::DataRoom>(bytes), original);

  const auto& elements = original.initial_configuration->elements;
  for (std::size_t j = 0; j < moved.size(); ++j) EXPECT_EQ(moved[j], elements[j * 3]);
  for (std::size_t j = 0; j < configs.size(); ++j) EXPECT_EQ(configs[j], branch_of(elements[j * 3 + 1]).config);
  ASSERT_TRUE(protocol.has_value());
  EXPECT_EQ(protocol->version, 2u);
}

TEST(ProtoArena, DecodedBlobsCopyOnWrite) {
  const data_room::DataRoom original = room_with_blobs(5);
  auto decoded = kvl::proto::decode<data_room::DataRoom>(kvl::proto::encode(original));
  auto& branch = *decoded.initial_configuration->elements[1].element.get_ComputeNode()->node.get_Branch();
  kvl::proto::Blob copy = branch.config;
  copy.owned().push_back('!');
  EXPECT_EQ(copy.size(), branch.config.size() + 1);
  EXPECT_EQ(branch.config, branch_of(original.initial_configuration->elements[1]).config);
  branch.config = copy;
  branch.config.owned().pop_back();
  EXPECT_EQ(decoded, original);
  kvl::proto::Blob moved = std::move(copy);
  EXPECT_EQ(moved.str().back(), '!');
}

TEST(ProtoArena, BlobsViewTheInputWhenAsked) {
  const data_room::DataRoom original = room_with_blobs(40);
  auto input = std::make_unique<std::string>(kvl::proto::encode_length_delimited(original));
  const char* begin = input->data();
  const char* end = begin + input->size();
  auto viewed = kvl::proto::decode_length_delimited<data_room::DataRoom>(*input, {.blobs_view_input = true});
  ASSERT_EQ(viewed, original);
  EXPECT_EQ(kvl::proto::encode_length_delimited(viewed), *input);
  EXPECT_EQ(kvl::proto::debug_text(viewed), kvl::proto::debug_text(original));

  const auto& elements = viewed.initial_configuration->elements;
  std::vector<kvl::proto::Blob> copies;
  std::vector<kvl::proto::Blob> moved;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const kvl::proto::Blob& config = branch_of(elements[i]).config;
    if (config.empty()) {
      EXPECT_FALSE(config.is_view());
      continue;
    }
    // Every non-empty config, of any size, stays in the input.
    EXPECT_TRUE(config.is_view());
    EXPECT_FALSE(config.is_lent());
    EXPECT_GE(config.data(), begin);
    EXPECT_LE(config.data() + config.size(), end);
    copies.push_back(config);
    EXPECT_FALSE(copies.back().is_view());
  }
  // Writing to a viewing Blob copies the bytes out first.
  auto& writable = *viewed.initial_configuration->elements[1].element.get_ComputeNode()->node.get_Branch();
  writable.config.owned().push_back('!');
  EXPECT_FALSE(writable.config.is_view());
  EXPECT_EQ(*input, kvl::proto::encode_length_delimited(original));
  EXPECT_NE(viewed, original);
  writable.config.owned().pop_back();
  EXPECT_EQ(viewed, original);

  // Copies of the tree own their bytes and outlive the input.
  data_room::DataRoom copy = viewed;
  input.reset();
  viewed = {};
  EXPECT_EQ(copy, original);
  std::size_t k = 0;
  for (const auto& el : original.initial_configuration->elements) {
    if (!branch_of(el).config.empty()) {
      EXPECT_EQ(copies[k++], branch_of(el).config);
    }
  }
  EXPECT_EQ(k, copies.size());

  // Without the option nothing refers to the input.
  auto owned_input = kvl::proto::encode(original);
  auto decoded = kvl::proto::decode<data_room::DataRoom>(owned_input);
  for (const auto& el : decoded.initial_configuration->elements) EXPECT_FALSE(branch_of(el).config.is_view());
}

TEST(ProtoArena, ListsOfEveryLengthDecodeWhole) {
  // Lists are sized ahead from the rest of their message; a list that a
  // repeated message field merges into grows, and messages too long to scan
  // ahead grow their lists as they go.
  for (std::size_t count : {1u, 2u, 3u, 17u, 400u, 3000u}) {
    data_room::DataRoom room;
    auto& elements = room.initial_configuration.emplace().elements;
    for (std::size_t i = 0; i < count; ++i) {
      auto& branch = elements.emplace_back().element.set_ComputeNode().node.set_Branch();
      for (std::size_t d = 0; d < i % 5; ++d) branch.dependencies.push_back("dependency_number_" + std::to_string(d));
      elements.back().id = "e" + std::to_string(i);
    }
    std::string bytes = kvl::proto::encode(room);
    EXPECT_EQ(kvl::proto::decode<data_room::DataRoom>(bytes), room) << count;
    // The configuration given twice: its lists are merged, in order.
    std::string twice = bytes + bytes;
    data_room::DataRoom merged = room;
    auto again = elements;
    merged.initial_configuration->elements.insert(merged.initial_configuration->elements.end(), again.begin(), again.end());
    EXPECT_EQ(kvl::proto::decode<data_room::DataRoom>(twice), merged) << count;
  }
}

TEST(ProtoArena, TreesAreReleasedOnAnyThread) {
  const data_room::DataRoom original = room_with_blobs(120);
  const std::string bytes = kvl::proto::encode(original);
  // Trees decoded here and dropped there, and the other way round, while
  // both threads keep decoding.
  std::vector<data_room::DataRoom> from_main;
  for (int k = 0; k < 4; ++k) from_main.push_back(kvl::proto::decode<data_room::DataRoom>(bytes));
  std::vector<data_room::DataRoom> from_worker;
  std::thread worker([&] {
    from_main.clear();
    for (int k = 0; k < 4; ++k) from_worker.push_back(kvl::proto::decode<data_room::DataRoom>(bytes));
    EXPECT_EQ(from_worker.back(), original);
  });
  for (int k = 0; k < 4; ++k) EXPECT_EQ(kvl::proto::decode<data_room::DataRoom>(bytes), original);
  worker.join();
  for (const auto& room : from_worker) EXPECT_EQ(room, original);
  from_worker.clear();
  EXPECT_EQ(kvl::proto::decode<data_room::DataRoom>(bytes), original);
}

}  // namespace
