// Room compile and verify of versions 15 and 16.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace {

using namespace fixtures;

Configuration sample() {
  Configuration c;
  c.specifications = enclave_specification("spec-a", 3) + "," + enclave_specification("spec-b", 4);
  // "b" is listed first: nodes compile in list order.
  c.nodes = raw_leaf("b") + "," + raw_leaf("a");
  c.participants = R"({"user":"owner@x","permissions":[{"dataOwner":{"nodeId":"a"}}]},)"
                   R"({"user":"analyst@x","permissions":[{"analyst":{"nodeId":"b"}},{"manager":{}}]})";
  c.secret = R"("AAEC")";
  return c;
}

TEST(RoomCompile, StaticRoomListsElementsInRoomOrder) {
  auto result = RoomCompile16::compile(room16(static_room(sample())));
  const auto& room = result.data_room;
  EXPECT_EQ(room.id, "room-1");
  EXPECT_EQ(room.name, "Title");
  EXPECT_EQ(room.description, "About");
  ASSERT_TRUE(room.governance_protocol.has_value());
  EXPECT_TRUE(room.governance_protocol->policy.has_StaticDataRoomPolicy());
  EXPECT_EQ(element_ids(room), (std::vector<std::string>{"spec-a", "spec-b", "b", "a", "authentication_method",
                                                         "participant_owner@x", "participant_analyst@x"}));
  const auto& elements = room.initial_configuration->elements;
  EXPECT_TRUE(elements[0].element.has_AttestationSpecification());

  const auto* method = elements[4].element.get_AuthenticationMethod();
  ASSERT_NE(method, nullptr);
  EXPECT_FALSE(method->personal_pki.has_value());
  ASSERT_TRUE(method->zv_pki.has_value());
  EXPECT_EQ(method->zv_pki->root_certificate_pem, "-----PEM-----");
  ASSERT_TRUE(method->vud_secret.has_value());
  EXPECT_EQ(method->vud_secret->vud_secret_id, std::string("\x00\x01\x02", 3));

  EXPECT_EQ(describe_user(elements[5], false, false), "participant_owner@x L:a E:a R:a");
  EXPECT_EQ(describe_user(elements[6], false, false), "participant_analyst@x E:b R:b M");
  EXPECT_TRUE(result.commits.empty());

  const auto& context = result.context.state();
  EXPECT_FALSE(context.interactive);
  EXPECT_EQ(context.history.size(), 0u);
  EXPECT_EQ(context.nodes->size(), 2u);
  EXPECT_EQ(context.enclave_specifications->at("spec-b").worker_protocol, 4u);
  EXPECT_EQ(context.history.participants().size(), 2u);
}

TEST(RoomCompile, InteractiveRoomDiffersOnlyInPolicyAndMergePermissions) {
  auto static_result = RoomCompile16::compile(room16(static_room(sample())));
  auto interactive_result = RoomCompile16::compile(room16(interactive_room(sample(), {})));
  const auto& room = interactive_result.data_room;
  EXPECT_TRUE(room.governance_protocol->policy.has_AffectedDataOwnersApprovePolicy());
  EXPECT_EQ(element_ids(room), element_ids(static_result.data_room));
  const auto& elements = room.initial_configuration->elements;
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(elements[i], static_result.data_room.initial_configuration->elements[i]);
  EXPECT_EQ(describe_user(elements[5], false, true), "participant_owner@x L:a E:a R:a");
  EXPECT_TRUE(interactive_result.commits.empty());
  EXPECT_TRUE(interactive_result.context.state().interactive);
}

TEST(RoomCompile, DevelopmentAddsTheDevelopmentPermission) {
  auto c = sample();
  c.development = true;
  auto result = RoomCompile16::compile(room16(static_room(c)));
  EXPECT_EQ(describe_user(result.data_room.initial_configuration->elements[5], true, false),
            "participant_owner@x L:a E:a R:a");
  EXPECT_TRUE(result.context.state().enable_development);
}

TEST(RoomCompile, EmptyConfigurationHasOnlyTheAuthenticationMethod) {
  auto result = RoomCompile16::compile(room16(static_room(Configuration{})));
  EXPECT_EQ(element_ids(result.data_room), std::vector<std::string>{"authentication_method"});
  EXPECT_FALSE(result.data_room.initial_configuration->elements[0].element.get_AuthenticationMethod()->vud_secret);
}

TEST(RoomCompile, SecretIdIsDecodedFromBase64) {
  struct Case {
    std::string secret;
    bool present;
    std::string bytes_or_error;
  };
  const Case cases[] = {
      {"null", false, ""},
      {R"("")", true, ""},
      {R"("aGk=")", true, "hi"},
      {R"("aGk")", true, "hi"},
      {R"("-abc")", false, "Failed to decode vud secret id: Invalid byte 45, offset 0."},
      {R"("aGl")", false, "Failed to decode vud secret id: Invalid last symbol 108, offset 2."},
      {R"("aGkhx")", false, "Failed to decode vud secret id: Encoded text cannot have a 6-bit remainder."},
  };
  for (const auto& c : cases) {
    Configuration configuration;
    configuration.secret = c.secret;
    if (c.bytes_or_error.rfind("Failed", 0) == 0) {
      EXPECT_EQ(compile_error([&] { RoomCompile16::compile(room16(static_room(configuration))); }), c.bytes_or_error);
      continue;
    }
    auto result = RoomCompile16::compile(room16(static_room(configuration)));
    const auto& method = *result.data_room.initial_configuration->elements[0].element.get_AuthenticationMethod();
    ASSERT_EQ(method.vud_secret.has_value(), c.present) << c.secret;
    if (c.present) {
      EXPECT_EQ(method.vud_secret->vud_secret_id, c.bytes_or_error) << c.secret;
    }
  }
}

// Each step runs after the previous one has finished, so the first failing
// step is the one reported.
TEST(RoomCompile, FirstFailingStepIsReported) {
  const std::string bad_specification = R"({"id":"bad","attestationProtoBase64":"!!","workerProtocol":1})";
  const std::string bad_node =
      R"({"id":"p","name":"P","kind":{"computation":{"kind":{"post":{"specificationId":"s","dependency":"a","useMockBackend":false}}}}})";
  const std::string bad_participant = R"({"user":"u","permissions":[{"analyst":{"nodeId":"nowhere"}}]})";
  struct Case {
    std::string specifications, nodes, secret, participants, error;
  };
  const Case cases[] = {
      {bad_specification, bad_node, R"("-")", bad_participant,
       "Failed to decode base64 attestation spec 'bad': Invalid byte 33, offset 0."},
      {"", raw_leaf("a") + "," + bad_node, R"("-")", bad_participant, "Post computation nodes no longer supported"},
      {"", raw_leaf("a"), R"("-")", bad_participant, "Failed to decode vud secret id: Invalid byte 45, offset 0."},
      {"", raw_leaf("a"), "null", bad_participant, "No node found for 'nowhere'"},
      {"", raw_leaf("a"), "null", R"({"user":"u","permissions":[{"dataOwner":{"nodeId":"A"}}]})",
       "No node found for 'A'"},
  };
  for (const auto& c : cases) {
    Configuration configuration;
    configuration.specifications = c.specifications;
    configuration.nodes = c.nodes;
    configuration.secret = c.secret;
    configuration.participants = c.participants;
    EXPECT_EQ(compile_error([&] { RoomCompile16::compile(room16(static_room(configuration))); }), c.error);
  }
}

TEST(RoomCompile, RepeatedIdsAreCompiledEachTimeAndTheLaterOneIsKept) {
  Configuration c;
  c.nodes = raw_leaf("a") + R"(,{"id":"a","name":"second","kind":{"leaf":{"isRequired":false,"kind":{"raw":{}}}}})";
  c.participants = R"({"user":"u","permissions":[]},{"user":"u","permissions":[{"manager":{}}]})";
  auto result = RoomCompile16::compile(room16(static_room(c)));
  EXPECT_EQ(element_ids(result.data_room),
            (std::vector<std::string>{"a", "a", "authentication_method", "participant_u", "participant_u"}));
  const auto& context = result.context.state();
  EXPECT_EQ(context.nodes->at("a")->name, "second");
  EXPECT_EQ(context.history.participants().size(), 2u);
  EXPECT_EQ(context.history.participant_after(0, "u")->permissions.size(), 1u);
  EXPECT_EQ(context.history.participant("u")->permissions.size(), 0u);
}

TEST(RoomCompile, SwitchesTheCompilerDoesNotReadChangeNothing) {
  const std::string base = static_room(sample());
  const std::string compiled = kvl::proto::encode(RoomCompile16::compile(room16(base)).data_room);
  for (const char* flag : {"enableServersideWasmValidation", "enableTestDatasets", "enablePostWorker",
                           "enableSqliteWorker", "enableSafePythonWorkerStacktrace",
                           "enableAllowEmptyFilesInValidation", "enableAirlock"}) {
    std::string changed = base;
    const std::string from = std::string("\"") + flag + "\":false";
    changed.replace(changed.find(from), from.size(), std::string("\"") + flag + "\":true");
    EXPECT_EQ(kvl::proto::encode(RoomCompile16::compile(room16(changed)).data_room), compiled) << flag;
  }
}

TEST(RoomCompile, NodesMayDependOnNodesListedAfterThem) {
  Configuration c;
  c.specifications = enclave_specification("sql");
  c.nodes = sql_node("q", "t", "a") + "," + raw_leaf("a");
  auto result = RoomCompile16::compile(room16(static_room(c)));
  EXPECT_EQ(element_ids(result.data_room), (std::vector<std::string>{"sql", "q", "a", "authentication_method"}));
  const auto& branch = *result.data_room.initial_configuration->elements[1].element.get_ComputeNode()->node.get_Branch();
  EXPECT_EQ(branch.dependencies, std::vector<std::string>{"a"});
}

// A Snowflake import's dependents, listed before and after it, name its
// container; a dependency on an id the room lacks would be found.
TEST(RoomCompile, DependentsOfASnowflakeImportNameElementsOfTheRoom) {
  const std::string snowflake =
      R"({"id":"sf","name":"Snow","kind":{"computation":{"kind":{"importConnector":{"kind":{"snowflake":)"
      R"({"warehouseName":"w","databaseName":"d","schemaName":"s","tableName":"t","stageName":"st"}},)"
      R"("credentialsDependency":"a","specificationId":"container"}}}}})";
  const std::string preview =
      R"({"id":"pv","name":"PV","kind":{"computation":{"kind":{"preview":{"dependency":"sf","quotaBytes":5}}}}})";
  Configuration c;
  c.specifications = enclave_specification("sql") + "," + enclave_specification("container") + "," +
                     enclave_specification("velmora.driver");
  c.nodes = sql_node("q", "t", "sf") + "," + raw_leaf("a") + "," + snowflake + "," + preview;
  for (bool interactive : {false, true}) {
    auto result = RoomCompile16::compile(room16(interactive ? interactive_room(c, {}) : static_room(c)));
    auto& elements = result.data_room.initial_configuration->elements;
    const auto ids = element_ids(result.data_room);
    ASSERT_EQ(std::count(ids.begin(), ids.end(), "sf_container"), 1);
    for (auto& element : elements) {
      auto* node = element.element.get_ComputeNode();
      if (node == nullptr) continue;
      if (element.id == "pv") {
        EXPECT_EQ(node->node.get_Airlock()->airlocked_dependency, "sf_container");
      }
      if (element.id == "q") {
        EXPECT_EQ(node->node.get_Branch()->dependencies, std::vector<std::string>{"sf_container"});
      }
      if (element.id == "pv") node->node.get_Airlock()->airlocked_dependency = "sf";
    }
    EXPECT_EQ(room_checks::unresolved_dependencies(result.data_room), std::vector<std::string>{"pv -> sf"});
  }
}

TEST(RoomCompile, ForceSparkValidationReachesOnlyTableLeaves) {
  auto encoded = [](const std::string& nodes, bool force) {
    Configuration c;
    c.specifications = enclave_specification("python") + "," + enclave_specification("sql");
    c.nodes = nodes;
    c.force_spark_validation = force;
    return kvl::proto::encode(RoomCompile16::compile(room16(static_room(c))).data_room);
  };
  const std::string without_table = raw_leaf("a") + "," + sql_node("q", "t", "a");
  EXPECT_EQ(encoded(without_table, true), encoded(without_table, false));
  EXPECT_NE(encoded(table_leaf("t"), true), encoded(table_leaf("t"), false));
}

TEST(RoomCompile, SameInputGivesSameBytes) {
  const std::string room = interactive_room(sample(), {});
  auto first = RoomCompile16::compile(room16(room));
  auto second = RoomCompile16::compile(room16(room));
  EXPECT_EQ(kvl::proto::encode(first.data_room), kvl::proto::encode(second.data_room));
}

TEST(RoomCompile, Version15CompilesLikeVersion16) {
  using Room15 = ds::RoomOf<15>;
  auto v15 = RoomCompile<15>::compile(kvl::json::from_text<Room15>(static_room(sample())));
  auto v16 = RoomCompile16::compile(room16(static_room(sample())));
  EXPECT_EQ(kvl::proto::encode(v15.data_room), kvl::proto::encode(v16.data_room));
  EXPECT_EQ(v15.context.state().history.participants(), v16.context.state().history.participants());
}

// ---- verify -----------------------------------------------------------

TEST(RoomVerify, AcceptsWhatTheCompileGives) {
  for (const auto& json : {static_room(sample()), interactive_room(sample(), {})}) {
    auto compiled = RoomCompile16::compile(room16(json));
    auto verified = RoomCompile16::verify({compiled.data_room, compiled.commits}, room16(json));
    EXPECT_EQ(kvl::json::to_string(verified), kvl::json::to_string(room16(json)));
  }
}

TEST(RoomVerify, RefusesAnyDifferenceShowingTheGivenRoomFirst) {
  const std::string json = static_room(sample());
  const auto compiled = RoomCompile16::compile(room16(json));
  using Mutation = std::function<void(ds::LowLevelDataRoom&)>;
  const std::pair<const char*, Mutation> cases[] = {
      {"changed name", [](auto& given) { given.data_room.name = "Other"; }},
      {"swapped elements",
       [](auto& given) {
         auto& elements = given.data_room.initial_configuration->elements;
         std::swap(elements[2], elements[3]);
       }},
      {"missing element", [](auto& given) { given.data_room.initial_configuration->elements.pop_back(); }},
      {"other policy", [](auto& given) { given.data_room.governance_protocol->policy.set_AffectedDataOwnersApprovePolicy(); }},
      {"extra commit", [](auto& given) { given.commits.emplace_back(); }},
  };
  for (const auto& [name, mutate] : cases) {
    ds::LowLevelDataRoom given{compiled.data_room, compiled.commits};
    mutate(given);
    const std::string expected = "Expected: (" + kvl::proto::debug_text(given.data_room) + ", " +
                                 kvl::proto::debug_text(given.commits) + ") but got: (" +
                                 kvl::proto::debug_text(compiled.data_room) + ", " +
                                 kvl::proto::debug_text(compiled.commits) + ")";
    EXPECT_EQ(verification_error([&] { RoomCompile16::verify(given, room16(json)); }), expected) << name;
  }
}

TEST(RoomVerify, WrapsTheCompileErrorOfARoomThatDoesNotCompile) {
  auto c = sample();
  c.secret = R"("-")";
  EXPECT_EQ(verification_error([&] { RoomCompile16::verify({}, room16(static_room(c))); }),
            "encoding to encoded type failed: Failed to decode vud secret id: Invalid byte 45, offset 0.");
}

}  // namespace
