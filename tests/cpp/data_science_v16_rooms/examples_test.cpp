// The bundled version-16 example rooms compile, verify and compile the same
// way twice.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "../test_data.hpp"
#include "fixtures.hpp"

namespace {

using namespace fixtures;

// The versioned form {"v16": room} of the example files.
struct Versioned : std::variant<Room16> {
  using variant::variant;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<Versioned>("DataScienceDataRoom", newtype_variant("v16", "V16"));
  }
};

std::string read(const std::string& path) {
  std::ifstream in(project_root() / path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "not found: " << project_root() / path;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(Examples, CompileAndVerify) {
  const std::pair<const char*, std::size_t> cases[] = {
      {"examples/data_science/v16_static_retail_insights.json", 0},
      {"examples/data_science/v16_interactive_campaign_analysis.json", 3},
  };
  for (const auto& [path, commits] : cases) {
    const std::string text = read(path);
    ASSERT_FALSE(text.empty()) << path;
    auto room = std::get<0>(kvl::json::from_text<Versioned>(text));
    if (commits > 0) {
      // The later commits name the state after the first one; when the
      // compiled form of the first commit changes, so does that pin.
      auto first_only = room;
      auto& listed = std::get<1>(first_only).commits;
      listed.resize(1);
      const auto applied = RoomCompile16::compile(first_only).commits.at(0);
      const std::string room_id = kvl::codec::hex_decode(listed[0].enclaveDataRoomId);
      EXPECT_EQ(std::get<1>(room).commits.at(1).historyPin, hex(pin_after(room_id, {applied}))) << path;
    }
    auto first = RoomCompile16::compile(room);
    EXPECT_EQ(first.commits.size(), commits) << path;
    EXPECT_NO_THROW(RoomCompile16::verify({first.data_room, first.commits}, room)) << path;
    auto second = RoomCompile16::compile(room);
    EXPECT_EQ(kvl::proto::encode(first.data_room), kvl::proto::encode(second.data_room)) << path;
    EXPECT_EQ(first.commits, second.commits) << path;

    // Encoded as its elements are made, from the room consumed or only
    // read: the same bytes and commits as the message tree gives.
    const std::string tree = kvl::proto::encode_length_delimited(first.data_room);
    using Compiler16 = kvl::data_science::VersionCompiler<16>;
    std::vector<std::string> encoded_commits;
    for (const auto& commit : first.commits) encoded_commits.push_back(kvl::proto::encode_length_delimited(commit));
    EXPECT_TRUE(Compiler16::compiles_to(room, tree + "after the frame", encoded_commits)) << path;
    EXPECT_FALSE(Compiler16::compiles_to(room, tree.substr(0, tree.size() - 1), encoded_commits)) << path;
    if (!encoded_commits.empty()) {
      auto one_fewer = encoded_commits;
      one_fewer.pop_back();
      EXPECT_FALSE(Compiler16::compiles_to(room, tree, one_fewer)) << path;
    }
    auto consumed = kvl::data_science::VersionCompiler<16>::compile_encoded(Room16(room));
    EXPECT_EQ(consumed.data_room.size(), tree.size()) << path;
    std::string written(tree.size(), '\0');
    consumed.data_room.write_to(written.data());
    EXPECT_EQ(written, tree) << path;
    EXPECT_EQ(consumed.commits, encoded_commits) << path;
  }
}

}  // namespace
