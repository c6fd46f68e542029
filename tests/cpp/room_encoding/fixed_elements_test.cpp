// A run of elements encoded once on stand-in enclaves writes, with a room's
// enclaves and openings, the bytes of the same elements built for that
// room; and refuses what it cannot keep.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvl/error/error.hpp"
#include "kvl/proto/codec.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/room_encoding/fixed_elements.hpp"
#include "kvl/room_encoding/room_encoding.hpp"

namespace {

namespace re = kvl::room_encoding;
using Elements = std::vector<::data_room::ConfigurationElement>;
using kvl::proto::Blob;
using ::data_room::ComputeNodeOutputFormat;

// Lent contents above and below the splicing threshold.
const std::string& lent(std::size_t i) {
  static const auto* contents = new std::array<std::string, 3>{
      std::string(kvl::proto::kSpliceMin + 3, 'L'), std::string(100, 's'), std::string(2 * kvl::proto::kSpliceMin, 'C')};
  return (*contents)[i];
}

::data_room::ConfigurationElement branch(std::string id, std::string name, Blob config,
                                         std::vector<std::string> dependencies, ComputeNodeOutputFormat format,
                                         std::string_view specification, std::uint32_t protocol) {
  ::data_room::ConfigurationElement element;
  element.id = std::move(id);
  auto& node = element.element.set_ComputeNode();
  node.node_name = std::move(name);
  auto& b = node.node.set_Branch();
  b.config = std::move(config);
  b.dependencies = std::move(dependencies);
  b.output_format = format;
  b.protocol.emplace().version = protocol;
  b.attestation_specification_id = std::string(specification);
  return element;
}

// The elements of a room on `e`, the static node "opening" serving
// `opening`: static nodes with large and small lent configurations and an
// owned one, a rate-limited container, a leaf, a parameter, a branch on
// another enclave (the three kept whole, long enough to be left out of the
// stream's bytes), and a branch without id or name.
Elements elements_on(const re::Enclaves& e, Blob opening) {
  const auto Raw = ComputeNodeOutputFormat::Raw;
  const auto Zip = ComputeNodeOutputFormat::Zip;
  Elements out;
  out.push_back(branch("script", "script", Blob::lend(lent(0)), {}, Raw, e.driver_specification_id, e.driver_protocol));
  out.push_back(branch("small", "small", Blob::lend(lent(1)), {}, Raw, e.driver_specification_id, e.driver_protocol));
  out.push_back(branch("owned", std::string(140, 'n'), std::string(5000, 'o'), {}, Raw, e.driver_specification_id,
                       e.driver_protocol));
  out.push_back(branch("opening", "opening", std::move(opening), {}, Raw, e.driver_specification_id, e.driver_protocol));
  auto container = branch("run", "run", std::string("container configuration"), {"script", "", "opening"}, Zip,
                          e.python_specification_id, e.python_protocol);
  auto& window = container.element.get_ComputeNode()->rate_limiting.emplace().method.set_window();
  window.time_window_seconds = 60;
  window.num_max_executions = 3;
  out.push_back(std::move(container));
  auto& leaf = out.emplace_back();
  leaf.id = "leaf";
  leaf.element.set_ComputeNode().node.set_Leaf().is_required = true;
  auto& parameter = out.emplace_back();
  parameter.id = "parameter";
  parameter.element.set_ComputeNode().node.set_Parameter().is_required = true;
  out.push_back(branch("elsewhere", "elsewhere", std::string(600, 'x'), {"run"}, Zip, "another enclave", 9));
  out.push_back(branch("", "", {}, {}, Raw, e.python_specification_id, e.python_protocol));
  out.push_back(branch("last", "last", Blob::lend(lent(2)), {"leaf"}, Zip, e.python_specification_id, e.python_protocol));
  return out;
}

const std::string_view kOpenings[] = {"opening"};

const re::FixedElements& run() {
  static const auto* fixed = new re::FixedElements(elements_on(re::kStandInEnclaves, std::string("stand-in")),
                                                   re::kStandInEnclaves, kOpenings);
  return *fixed;
}

::data_room::DataRoom header() {
  ::data_room::DataRoom room;
  room.id = "room";
  room.governance_protocol.emplace().policy.set_StaticDataRoomPolicy();
  return room;
}

// The room of `elements` between two elements built as messages.
::data_room::DataRoom room_of(Elements elements) {
  ::data_room::DataRoom room = header();
  auto& all = room.initial_configuration.emplace().elements;
  all.emplace_back().id = "before";
  for (auto& element : elements) all.push_back(std::move(element));
  all.emplace_back().id = "after";
  return room;
}

// The room with the run added between the two elements.
re::EncodedRoom written(re::ElementStream& stream, const re::Enclaves& e, const Blob& opening) {
  Elements list;
  list.emplace_back().id = "before";
  const Blob openings[] = {opening};
  stream.add_fixed(list, run(), e, openings);
  list.emplace_back().id = "after";
  stream.take(list);
  return std::move(stream).finish(header());
}

TEST(FixedElements, WritesTheElementsBuiltOnTheRoomsEnclaves) {
  const std::string long_id(200, 'd');
  const re::Enclaves rooms[] = {
      {"attestation_specification-driver", 1, "attestation_specification-python", 2},
      {long_id, 0, "", 300},
      {"", 0, "", 0},
      {"same", 2147483648u, "same", 2147483648u},
  };
  const Blob openings[] = {Blob(std::string("{\"columns\":[]}")), Blob(), Blob::lend(lent(0)),
                           Blob(std::string(300, 'j'))};
  EXPECT_EQ(run().size(), 10u);
  EXPECT_EQ(run().openings(), 1u);
  for (const re::Enclaves& e : rooms) {
    for (const Blob& opening : openings) {
      SCOPED_TRACE(std::string(e.driver_specification_id.substr(0, 10)) + " / " + std::to_string(opening.size()));
      const std::string expected = kvl::proto::encode_length_delimited(room_of(elements_on(e, opening)));
      re::ElementStream stream;
      const re::EncodedRoom room = written(stream, e, opening);
      ASSERT_EQ(room.size(), expected.size());
      EXPECT_TRUE(room.to_string() == expected);
      std::string out(expected.size(), '\0');
      room.write_to(out.data());
      EXPECT_TRUE(out == expected);

      // A comparing stream finds the room, and not one whose driver id or
      // opening differs.
      auto matches = [&](std::string_view given) {
        re::ElementStream comparing(re::ElementStream::Compare{given});
        Elements list;
        list.emplace_back().id = "before";
        const Blob given_openings[] = {opening};
        comparing.add_fixed(list, run(), e, given_openings);
        list.emplace_back().id = "after";
        comparing.take(list);
        return std::move(comparing).finish_matches(header());
      };
      EXPECT_TRUE(matches(expected));
      re::Enclaves other = e;
      other.driver_protocol += 1;
      EXPECT_FALSE(matches(kvl::proto::encode_length_delimited(room_of(elements_on(other, opening)))));
      EXPECT_FALSE(matches(kvl::proto::encode_length_delimited(room_of(elements_on(e, Blob(std::string("other")))))));
    }
  }
}

TEST(FixedElements, RefusesWhatItCannotKeep) {
  const re::Enclaves& s = re::kStandInEnclaves;
  auto defect = [](auto make) {
    try {
      make();
    } catch (const kvl::error::Defect&) {
      return true;
    }
    return false;
  };
  // A kept element that names a stand-in enclave.
  Elements naming;
  auto& attestation = naming.emplace_back();
  attestation.id = std::string(s.driver_specification_id);
  attestation.element.set_ComputeNode().node.set_Leaf();
  EXPECT_TRUE(defect([&] { re::FixedElements(naming, s); }));
  // A branch on a stand-in enclave with another protocol.
  const Elements other_protocol = {
      branch("b", "b", {}, {}, ComputeNodeOutputFormat::Raw, s.python_specification_id, s.python_protocol + 1)};
  EXPECT_TRUE(defect([&] { re::FixedElements(other_protocol, s); }));
  // Openings that are no branch of the run, or none of its elements.
  const Elements elements = elements_on(s, {});
  const std::string_view leaf[] = {"leaf"};
  const std::string_view missing[] = {"missing"};
  EXPECT_TRUE(defect([&] { re::FixedElements(elements, s, leaf); }));
  EXPECT_TRUE(defect([&] { re::FixedElements(elements, s, missing); }));
  // A room that gives another number of openings.
  EXPECT_TRUE(defect([&] {
    re::ElementStream stream;
    Elements list;
    stream.add_fixed(list, run(), s, {});
  }));
}

}  // namespace
