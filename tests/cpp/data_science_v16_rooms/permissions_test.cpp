// The permission element of a participant, for every node kind.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "kvl/data_science/node_model_v9/participant_permissions.hpp"
#include "kvl/data_science/version_traits.hpp"
#include "kvl/proto/codec.hpp"
#include "kvl/room_encoding/room_encoding.hpp"

namespace {

using namespace fixtures;
using ds::node_model_v9::ComputationNodeKindV9;
using ds::node_model_v9::ComputationNodeV9;
using ds::node_model_v9::NodeMap;
using ds::node_model_v9::NodeV9;

template <std::size_t Kind>
NodeV9 computation(std::string id) {
  return NodeV9{std::move(id), "name", ComputationNodeV9{ComputationNodeKindV9(std::in_place_index<Kind>)}};
}

NodeV9 import_connector(std::string id, std::size_t connector) {
  auto node = computation<8>(std::move(id));
  auto& import =
      std::get<ds::node_model_v9::ImportConnectorNodeV9>(std::get<ComputationNodeV9>(node.kind).kind);
  if (connector == ds::node_model_v9::ImportConnectorKind::kSnowflake) {
    import.kind = ds::node_model_v9::ImportConnectorKind(std::in_place_index<3>);
  } else {
    import.kind = ds::node_model_v9::ImportConnectorKind(std::in_place_index<0>);
  }
  return node;
}

NodeV9 leaf(std::string id, bool table) {
  ds::node_model_v2::LeafNodeV2 leaf;
  if (table) leaf.kind = ds::node_model_v2::LeafNodeKindV2(std::in_place_index<1>);
  return NodeV9{std::move(id), "name", leaf};
}

NodeMap room_nodes() {
  NodeMap nodes;
  for (auto node : {leaf("raw", false), leaf("table", true), computation<0>("sql"), computation<1>("sqlite"),
                    computation<2>("scripting"), computation<3>("synthetic"), computation<4>("s3"),
                    computation<5>("match"), computation<6>("post"), computation<7>("preview"),
                    import_connector("aws", 0), import_connector("snowflake", 3), computation<9>("export"),
                    computation<10>("sink"), computation<11>("env")}) {
    nodes.emplace(node.id, std::make_shared<const NodeV9>(node));
  }
  return nodes;
}

std::string permissions_of(const std::string& participant_json, const NodeMap& nodes) {
  std::vector<::data_room::ConfigurationElement> elements;
  ds::node_model_v9::add_participant_permission_configuration_elements(
      kvl::json::from_text<ds::shared::Participant>(participant_json), ds::shared::get_basic_permissions(false, false),
      elements, nodes, ds::VersionTraits<16>::permission_target);
  EXPECT_EQ(elements.size(), 1u);
  return describe_user(elements.back(), false, false);
}

std::string analyst(const std::string& id) { return R"({"analyst":{"nodeId":")" + id + R"("}})"; }
std::string owner(const std::string& id) { return R"({"dataOwner":{"nodeId":")" + id + R"("}})"; }
std::string participant(const std::string& roles) { return R"({"user":"u@x","permissions":[)" + roles + "]}"; }

TEST(ParticipantPermissions, AnalystNamesTheNodeThatRunsEachKind) {
  const std::pair<const char*, const char*> cases[] = {
      {"raw", "E:raw R:raw"},
      {"table", "E:table_validation R:table_validation"},
      {"sql", "E:sql R:sql"},
      {"sqlite", "E:sqlite_container R:sqlite_container"},
      {"scripting", "E:scripting_container R:scripting_container"},
      {"synthetic", "E:synthetic_container R:synthetic_container"},
      {"s3", "E:s3 R:s3"},
      {"match", "E:match_match_filter_node R:match_match_filter_node"},
      {"post", "E:post R:post"},
      {"preview", "E:preview R:preview"},
      {"aws", "E:aws R:aws"},
      {"snowflake", "E:snowflake_container R:snowflake_container"},
      {"export", "E:export R:export"},
      {"sink", "E:sink R:sink"},
      {"env", "E:env_env_create R:env_env_create E:env_env_report R:env_env_report"},
  };
  const auto nodes = room_nodes();
  for (const auto& [id, expected] : cases) {
    EXPECT_EQ(permissions_of(participant(analyst(id)), nodes), std::string("participant_u@x ") + expected) << id;
  }
}

TEST(ParticipantPermissions, RolesAreAppendedInOrderWithoutMerging) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "participant_u@x"},
      {owner("raw"), "participant_u@x L:raw E:raw R:raw"},
      {owner("table"),
       "participant_u@x L:table_leaf E:table_validation R:table_validation R:table_validation_check "
       "E:table_validation_check R:table_validation_report E:table_validation_report"},
      {R"({"manager":{}},{"manager":{}})", "participant_u@x M M"},
      {owner("raw") + "," + analyst("raw") + "," + analyst("raw"),
       "participant_u@x L:raw E:raw R:raw E:raw R:raw E:raw R:raw"},
  };
  const auto nodes = room_nodes();
  for (const auto& [roles, expected] : cases) EXPECT_EQ(permissions_of(participant(roles), nodes), expected) << roles;
}

TEST(ParticipantPermissions, UserIsUsedUnchanged) {
  EXPECT_EQ(permissions_of(R"({"user":"","permissions":[]})", {}), "participant_");
}

TEST(ParticipantPermissions, RefusesRolesOnNodesThatCannotCarryThem) {
  const std::pair<std::string, std::string> cases[] = {
      {owner("sql"), "No node found for 'sql'"},
      {owner("missing"), "No node found for 'missing'"},
      {analyst("RAW"), "No node found for 'RAW'"},
      // The first role is valid; the element is not appended all the same.
      {owner("raw") + "," + analyst("gone"), "No node found for 'gone'"},
  };
  const auto nodes = room_nodes();
  for (const auto& [roles, error] : cases) {
    std::vector<::data_room::ConfigurationElement> elements;
    EXPECT_EQ(compile_error([&, &roles = roles] {
                ds::node_model_v9::add_participant_permission_configuration_elements(
                    kvl::json::from_text<ds::shared::Participant>(participant(roles)), {}, elements, nodes,
                    ds::VersionTraits<16>::permission_target);
              }),
              error);
    EXPECT_TRUE(elements.empty());
  }
}

// A room's participants written straight into an element stream give the
// bytes of the elements built as messages, for every base list and role,
// with long and empty users, after an element of another kind; the list
// keeps each element's id alone.
TEST(ParticipantPermissions, StreamedElementsAreTheEncodingOfTheMessages) {
  const std::string long_user(200, 'u');
  const std::string participants_json =
      R"([{"user":"a@x","permissions":[)" + owner("raw") + "," + owner("table") + "," + analyst("env") + "," +
      analyst("snowflake") + R"(]},{"user":"","permissions":[]},{"user":")" + long_user +
      R"(","permissions":[{"manager":{}},)" + analyst("match") + R"(]},{"user":"a@x","permissions":[)" +
      analyst("sql") + "]}]";
  const auto participants = kvl::json::from_text<std::vector<ds::shared::Participant>>(participants_json);
  const auto nodes = room_nodes();
  for (bool development : {false, true}) {
    for (bool interactive : {false, true}) {
      ::data_room::DataRoom room;
      room.id = "room";
      std::vector<::data_room::ConfigurationElement> elements;
      elements.emplace_back().id = "authentication_method";
      elements.back().element.set_AuthenticationMethod();
      ds::node_model_v9::add_participants_permission_configuration_elements(
          participants, development, interactive, elements, nodes, ds::VersionTraits<16>::permission_target, nullptr);
      ASSERT_EQ(elements.size(), 1 + participants.size());
      room.initial_configuration.emplace().elements = elements;
      kvl::room_encoding::ElementStream stream;
      auto& streamed = stream.elements();
      streamed.emplace_back().id = "authentication_method";
      streamed.back().element.set_AuthenticationMethod();
      ds::node_model_v9::add_participants_permission_configuration_elements(
          participants, development, interactive, streamed, nodes, ds::VersionTraits<16>::permission_target, &stream);
      stream.take(streamed);
      ASSERT_EQ(streamed.size(), elements.size());
      for (std::size_t i = 0; i < elements.size(); ++i) {
        EXPECT_EQ(streamed[i].id, elements[i].id);
        EXPECT_FALSE(streamed[i].element.has_value());
      }
      ::data_room::DataRoom header = room;
      header.initial_configuration.reset();
      const std::string expected = kvl::proto::encode_length_delimited(room);
      EXPECT_EQ(stream.write_room(header), expected) << development << interactive;
      // A comparing stream matches the room, and not a room that differs.
      for (const bool same : {true, false}) {
        std::string given = expected;
        if (!same) given[given.size() - 30] ^= 1;
        kvl::room_encoding::ElementStream compare(kvl::room_encoding::ElementStream::Compare{given});
        auto& compared = compare.elements();
        compared.emplace_back().id = "authentication_method";
        compared.back().element.set_AuthenticationMethod();
        ds::node_model_v9::add_participants_permission_configuration_elements(
            participants, development, interactive, compared, nodes, ds::VersionTraits<16>::permission_target,
            &compare);
        compare.take(compared);
        EXPECT_EQ(std::move(compare).finish_matches(header), same);
      }
    }
  }
}

// A role that cannot be granted stops a streamed room as it stops a built
// one, with the same error.
TEST(ParticipantPermissions, StreamedElementsRefuseAsBuiltOnes) {
  const auto participants = kvl::json::from_text<std::vector<ds::shared::Participant>>(
      "[" + participant(owner("raw")) + "," + participant(owner("sql")) + "]");
  const auto nodes = room_nodes();
  kvl::room_encoding::ElementStream stream;
  EXPECT_EQ(compile_error([&] {
              ds::node_model_v9::add_participants_permission_configuration_elements(
                  participants, false, false, stream.elements(), nodes, ds::VersionTraits<16>::permission_target,
                  &stream);
            }),
            "No node found for 'sql'");
  ASSERT_EQ(stream.elements().size(), 1u);
  EXPECT_EQ(stream.elements()[0].id, "participant_u@x");
}

}  // namespace
