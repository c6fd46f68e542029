// Decoded trees share their storage with the decode (sub-messages and Blob
// bytes are cut from reference-counted chunks): parts keep working after the
// tree is gone, copies stay independent, and trees can be released on any
// thread.
#include <gtest/gtest.h>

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
