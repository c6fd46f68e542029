// The compile steps that the data science versions share, on small rooms.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvl/codec/base64.hpp"
#include "kvl/codec/hex.hpp"
#include "kvl/data_science/shared/enclave_specifications.hpp"
#include "kvl/data_science/shared/matching.hpp"
#include "kvl/data_science/shared/permissions.hpp"
#include "kvl/data_science/shared/sql_worker.hpp"
#include "kvl/data_science/shared/synthetic_data.hpp"
#include "kvl/data_science/node_model_v9/lookups.hpp"
#include "kvl/data_science/node_model_v9/participant_permissions.hpp"
#include "kvl/error/error.hpp"
#include "kvl/json/json.hpp"
#include "kvl/proto/attestation.pb.hpp"
#include "kvl/proto/codec.hpp"

namespace {

namespace ds = kvl::data_science;
using ::data_room::Permission;
using ds::node_model_v9::NodeMap;
using ds::node_model_v9::NodeV9;

// A room with one node of each shape the lookups tell apart.
NodeMap room_nodes() {
  const char* nodes[] = {
      R"({"id":"r","name":"Raw","kind":{"leaf":{"isRequired":true,"kind":{"raw":{}}}}})",
      R"({"id":"t","name":"Table","kind":{"leaf":{"isRequired":true,"kind":{"table":{"columns":[],"validationNode":["d","p",{},null]}}}}})",
      R"({"id":"q","name":"Q","kind":{"computation":{"kind":{"sql":["s","x",null,[]]}}}})",
      R"({"id":"py","name":"Py","kind":{"computation":{"kind":{"scripting":["a","b","r","o",["m","c"],[],[],false,true,null,null]}}}})",
      R"({"id":"m","name":"M","kind":{"computation":{"kind":{"match":["a","b","o",[],"",false,false]}}}})",
      R"({"id":"e","name":"E","kind":{"computation":{"kind":{"environment":[{"python":["a","b","",null,null]}]}}}})",
  };
  NodeMap map;
  for (const char* text : nodes) {
    auto node = kvl::json::from_text<NodeV9>(text);
    map.emplace(node.id, std::make_shared<const NodeV9>(node));
  }
  return map;
}

Permission execute(std::string id) {
  Permission p;
  p.permission.set_ExecuteComputePermission().compute_node_id = std::move(id);
  return p;
}
Permission retrieve(std::string id) {
  Permission p;
  p.permission.set_RetrieveComputeResultPermission().compute_node_id = std::move(id);
  return p;
}
Permission crud(std::string id) {
  Permission p;
  p.permission.set_LeafCrudPermission().leaf_node_id = std::move(id);
  return p;
}
Permission manager() {
  Permission p;
  p.permission.set_UpdateDataRoomStatusPermission();
  return p;
}

TEST(Permissions, BasicListsByFlags) {
  using Case = ::data_room::Permission::PermissionOneof::Case;
  const std::vector<Case> base{Case::RetrieveDataRoomStatusPermission, Case::RetrieveAuditLogPermission,
                               Case::RetrieveDataRoomPermission,       Case::RetrievePublishedDatasetsPermission,
                               Case::DryRunPermission,                 Case::CasAuxiliaryStatePermission,
                               Case::ReadAuxiliaryStatePermission};
  struct Row {
    bool development, interactive;
    std::vector<Case> extra;
  } rows[] = {
      {false, false, {}},
      {true, false, {Case::ExecuteDevelopmentComputePermission}},
      {false, true, {Case::GenerateMergeSignaturePermission, Case::MergeConfigurationCommitPermission}},
      {true, true,
       {Case::ExecuteDevelopmentComputePermission, Case::GenerateMergeSignaturePermission,
        Case::MergeConfigurationCommitPermission}},
  };
  for (const auto& row : rows) {
    auto expected = base;
    expected.insert(expected.end(), row.extra.begin(), row.extra.end());
    std::vector<Case> got;
    for (const auto& p : ds::shared::get_basic_permissions(row.development, row.interactive)) {
      got.push_back(p.permission.which());
    }
    EXPECT_EQ(got, expected) << row.development << row.interactive;
  }
}

TEST(Permissions, RolesOfAParticipant) {
  const auto nodes = room_nodes();
  struct Row {
    const char* roles;
    std::vector<Permission> expected;  // after the base list
  } rows[] = {
      {R"([])", {}},
      {R"([{"dataOwner":{"nodeId":"r"}}])", {crud("r"), execute("r"), retrieve("r")}},
      {R"([{"dataOwner":{"nodeId":"t"}},{"analyst":{"nodeId":"py"}},{"manager":{}}])",
       {crud("t_leaf"), execute("t_validation"), retrieve("t_validation"), retrieve("t_validation_check"),
        execute("t_validation_check"), retrieve("t_validation_report"), execute("t_validation_report"),
        execute("py_container"), retrieve("py_container"), manager()}},
      {R"([{"analyst":{"nodeId":"m"}},{"analyst":{"nodeId":"q"}}])",
       {execute("m_match_filter_node"), retrieve("m_match_filter_node"), execute("q"), retrieve("q")}},
      {R"([{"analyst":{"nodeId":"e"}}])",
       {execute("e_env_create"), retrieve("e_env_create"), execute("e_env_report"), retrieve("e_env_report")}},
      {R"([{"analyst":{"nodeId":"r"}},{"analyst":{"nodeId":"r"}}])", {execute("r"), retrieve("r"), execute("r"), retrieve("r")}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.roles);
    auto participant = kvl::json::from_text<ds::shared::Participant>(std::string(R"({"user":"u@x","permissions":)") +
                                                                      row.roles + "}");
    std::vector<::data_room::ConfigurationElement> elements(1);
    ds::node_model_v9::add_participant_permission_configuration_elements(
        participant, ds::shared::get_basic_permissions(false, false), elements, nodes);
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[1].id, "participant_u@x");
    const auto* user = elements[1].element.get_UserPermission();
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->email, "u@x");
    EXPECT_EQ(user->authentication_method_id, "authentication_method");
    auto expected = ds::shared::get_basic_permissions(false, false);
    expected.insert(expected.end(), row.expected.begin(), row.expected.end());
    EXPECT_EQ(user->permissions, expected);
  }
}

TEST(Permissions, RolesOnUnknownOrWrongNodes) {
  const auto nodes = room_nodes();
  for (const char* roles : {R"([{"analyst":{"nodeId":"r"}},{"dataOwner":{"nodeId":"q"}}])",
                            R"([{"analyst":{"nodeId":"zz"}}])", R"([{"dataOwner":{"nodeId":"zz"}}])"}) {
    auto participant = kvl::json::from_text<ds::shared::Participant>(std::string(R"({"user":"u","permissions":)") + roles + "}");
    std::vector<::data_room::ConfigurationElement> elements;
    try {
      ds::node_model_v9::add_participant_permission_configuration_elements(participant, {}, elements, nodes);
      ADD_FAILURE() << roles;
    } catch (const kvl::error::CompileError& e) {
      const std::string id = std::string(roles).find("zz") != std::string::npos ? "zz" : "q";
      EXPECT_EQ(e.message(), "No node found for '" + id + "'");
    }
    EXPECT_TRUE(elements.empty());
  }
}

TEST(Lookups, NodeIdsByKind) {
  const auto nodes = room_nodes();
  using ds::node_model_v9::get_enclave_dependency_node_ids;
  using ds::node_model_v9::get_enclave_leaf_node_id;
  EXPECT_EQ(get_enclave_leaf_node_id("r", nodes), "r");
  EXPECT_EQ(get_enclave_leaf_node_id("t", nodes), "t_leaf");
  EXPECT_EQ(get_enclave_leaf_node_id("q", nodes), std::nullopt);
  EXPECT_EQ(get_enclave_leaf_node_id("zz", nodes), std::nullopt);
  EXPECT_EQ(get_enclave_dependency_node_ids("t", nodes),
            (ds::shared::DependencyNodeIds{"t_validation", {"t_validation_check"}}));
  EXPECT_EQ(get_enclave_dependency_node_ids("m", nodes), (ds::shared::DependencyNodeIds{"m_match_node", {}}));
  EXPECT_EQ(get_enclave_dependency_node_ids("py", nodes), (ds::shared::DependencyNodeIds{"py_container", {}}));
  EXPECT_EQ(get_enclave_dependency_node_ids("zz", nodes), std::nullopt);
  EXPECT_EQ(ds::node_model_v9::get_dependency_node_name("t", nodes), "Table");
  try {
    ds::node_model_v9::get_dependency_node_name("zz", nodes);
    ADD_FAILURE();
  } catch (const kvl::error::CompileError& e) {
    EXPECT_EQ(e.message(), "Node not found");
  }
}

TEST(Lookups, DatasetSinkInputs) {
  const auto nodes = room_nodes();
  struct Row {
    const char* input;
    const char* debug;  // of the sink input, or the error text
  } rows[] = {
      {R"(["t","set",{"raw":[]}])",
       R"(SinkInput { dependency: "t_validation", name: "set", file: Some(Raw(RawFile)) })"},
      {R"(["m","set",{"zip":{"all":[]}}])",
       R"(SinkInput { dependency: "m_match_node", name: "set", file: Some(Zip(ZipFile { selection: Some(All(AllFiles)) })) })"},
      {R"(["r","set",{"zip":{"files":["a","b"]}}])",
       R"(SinkInput { dependency: "r", name: "set", file: Some(Zip(ZipFile { selection: Some(Files(FileSelection { files: [SingleFile { name: "a", alias: None }, SingleFile { name: "b", alias: None }] })) })) })"},
      {R"(["r","set",{"zip":{"files":[]}}])",
       R"(SinkInput { dependency: "r", name: "set", file: Some(Zip(ZipFile { selection: Some(Files(FileSelection { files: [] })) })) })"},
      {R"(["zz","set",{"raw":[]}])", "No node found for 'zz'"},
  };
  for (const auto& row : rows) {
    auto input = kvl::json::from_text<ds::node_model_v6::DatasetSinkInput>(row.input);
    std::string got;
    try {
      got = kvl::proto::debug_text(ds::node_model_v9::try_into_sink_input_v9(input, nodes));
    } catch (const kvl::error::CompileError& e) {
      got = e.message();
    }
    EXPECT_EQ(got, row.debug) << row.input;
  }
}

TEST(Lookups, TableDependencyMappingsAndSqlWorker) {
  const auto nodes = room_nodes();
  std::vector<ds::shared::TableMapping> mappings{{"b", "t"}, {"a", "py"}, {"b", "r"}};
  auto entries = ds::node_model_v9::construct_table_dependency_mappings(mappings, nodes);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].ids.further, std::vector<std::string>{"t_validation_check"});
  struct Row {
    std::optional<std::int64_t> min_rows;
    const char* debug;
  } rows[] = {
      {std::nullopt,
       R"(SqlWorkerConfiguration { configuration: Some(Computation(ComputationConfiguration { statement: "S", privacy_filter: None, constraints: [], table_dependency_mappings: [TableDependencyMapping { table: "b", dependency: "t_validation" }, TableDependencyMapping { table: "a", dependency: "py_container" }, TableDependencyMapping { table: "b", dependency: "r" }] })) })"},
      {0,
       R"(SqlWorkerConfiguration { configuration: Some(Computation(ComputationConfiguration { statement: "S", privacy_filter: Some(PrivacyFilter { minimum_rows_count: 0 }), constraints: [], table_dependency_mappings: [TableDependencyMapping { table: "b", dependency: "t_validation" }, TableDependencyMapping { table: "a", dependency: "py_container" }, TableDependencyMapping { table: "b", dependency: "r" }] })) })"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(kvl::proto::debug_text(ds::shared::construct_sql_worker_configuration("S", row.min_rows, entries)), row.debug);
  }
  try {
    ds::node_model_v9::construct_table_dependency_mappings({{"a", "t"}, {"b", "nope"}}, nodes);
    ADD_FAILURE();
  } catch (const kvl::error::CompileError& e) {
    EXPECT_EQ(e.message(), "No node found for 'nope'");
  }
}

TEST(SyntheticData, WorkerConfigurationTakesMaskedColumnsOnly) {
  auto node = kvl::json::from_text<ds::shared::SyntheticDataComputationNode>(R"(["a","b",[
      [3,null,true,{"isNullable":false,"dataType":"float"},"iban"],
      [1,"n",false,{"isNullable":true,"dataType":"string"},"name"],
      [2,null,true,{"isNullable":true,"dataType":"string"},"genericString"],
      [4,null,true,{"isNullable":false,"dataType":"integer"},"genericString"]],"d",true,0.5,false,false])");
  EXPECT_EQ(kvl::proto::debug_text(ds::shared::construct_synthetic_data_worker_configuration(node)),
            "SyntheticDataWorkerConfiguration { columns: ["
            "SyntheticDataColumn { index: 3, format: Some(SyntheticDataColumnFormat { data_type: 2, is_nullable: false }), mask: Some(SyntheticDataColumnMask { mask_type: 10 }) }, "
            "SyntheticDataColumn { index: 2, format: Some(SyntheticDataColumnFormat { data_type: 1, is_nullable: true }), mask: Some(SyntheticDataColumnMask { mask_type: 0 }) }, "
            "SyntheticDataColumn { index: 4, format: Some(SyntheticDataColumnFormat { data_type: 0, is_nullable: false }), mask: Some(SyntheticDataColumnMask { mask_type: 0 }) }], "
            "output_original_data_statistics: true, epsilon: 0.5 }");
  // The format and mask entries are written even when all their values are zero.
  auto bytes = kvl::proto::encode(ds::shared::construct_synthetic_data_worker_configuration(node));
  EXPECT_NE(bytes.find(std::string("\x0a\x06\x08\x04\x12\x00\x1a\x00", 8)), std::string::npos);
}

TEST(Matching, ConfigurationFromNode) {
  struct Row {
    const char* config;
    const char* file;  // or the error text
  } rows[] = {
      {R"({"round":5,"query":{"==":[{"var":"a"},{"var":"b"}]},"epsilon":9})",
       R"({"query":{"==":[{"var":"a"},{"var":"b"}]},"round":100,"epsilon":1,"sensitivity":10,"dependency_paths":["One","Two"]})"},
      {R"( [{"or":[]}] )", R"({"query":{"or":[]},"round":100,"epsilon":1,"sensitivity":10,"dependency_paths":["One","Two"]})"},
      {"", "Failed to deserialise Match node config"},
      {R"({"round":1})", "Failed to deserialise Match node config"},
      {R"({"query":{"var":"a"}} {})", "Failed to deserialise Match node config"},
      {R"([{"var":"a"},{"var":"b"}])", "Failed to deserialise Match node config"},
      {R"({"query":{"OR":[]}})", "Failed to deserialise Match node config"},
      {R"({"query":{"var":1}})", "Failed to deserialise Match node config"},
  };
  for (const auto& row : rows) {
    ds::shared::MatchingComputationNode node;
    node.config = row.config;
    std::string got;
    try {
      auto config = ds::shared::MatchingComputeNodeConfig::try_from(node);
      config.set_dependency_paths({"x"});
      config.set_dependency_paths({"One", "Two"});
      got = config.to_json();
    } catch (const kvl::error::CompileError& e) {
      got = e.message();
    }
    EXPECT_EQ(got, row.file) << row.config;
  }
}

TEST(EnclaveSpecifications, AttestationElements) {
  ::attestation::AttestationSpecification spec;
  spec.attestation_specification.set_AwsNitro();
  const std::string good = kvl::codec::base64_encode(kvl::proto::encode_length_delimited(spec));
  ds::shared::EnclaveSpecificationContexts contexts;
  std::vector<::data_room::ConfigurationElement> elements;
  ds::shared::add_enclave_specification_configuration_elements({"e", good, 3}, elements, contexts);
  ds::shared::add_enclave_specification_configuration_elements({"e", good, 7}, elements, contexts);
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ(elements[1].id, "e");
  ASSERT_NE(elements[1].element.get_AttestationSpecification(), nullptr);
  EXPECT_EQ(*elements[1].element.get_AttestationSpecification(), spec);
  EXPECT_EQ(ds::shared::find_enclave_specification("e", contexts).worker_protocol, 7u);

  struct Row {
    std::string text;
    std::string prefix;
  } rows[] = {
      {"-_8=", "Failed to decode base64 attestation spec 'x': Invalid byte 45, offset 0."},
      {"AQ==", "Failed to decode attestation spec 'x': failed to decode Protobuf message: "},
  };
  for (const auto& row : rows) {
    try {
      ds::shared::add_enclave_specification_configuration_elements({"x", row.text, 1}, elements, contexts);
      ADD_FAILURE() << row.text;
    } catch (const kvl::error::CompileError& e) {
      EXPECT_EQ(e.message().substr(0, row.prefix.size()), row.prefix);
    }
  }
  EXPECT_EQ(elements.size(), 2u);
  EXPECT_EQ(contexts.count("x"), 0u);
  try {
    ds::shared::find_enclave_specification("x", contexts);
    ADD_FAILURE();
  } catch (const kvl::error::CompileError& e) {
    EXPECT_EQ(e.message(), "No enclave specification found for 'x'");
  }
}

}  // namespace

#include "kvl/data_science/shared/errors.hpp"

namespace {

TEST(CommitIds, DecodedInOrder) {
  struct Row {
    const char* room;
    const char* pin;
    const char* expected;  // the decoded pair as hex, or the error text
  } rows[] = {
      {"01AB", "ff00", "01ab/ff00"},
      {"0102", "0z", "Failed to decode history_pin: Invalid character 'z' at position 1"},
      {"0g", "0z", "Failed to decode enclave_data_room_id: Invalid character 'g' at position 1"},
      {"abc", "00", "Failed to decode enclave_data_room_id: Odd number of digits"},
  };
  for (const auto& row : rows) {
    std::string got;
    try {
      auto ids = kvl::data_science::shared::decode_commit_ids(row.room, row.pin);
      got = kvl::codec::hex_encode(ids.room_id) + "/" + kvl::codec::hex_encode(ids.history_pin);
    } catch (const kvl::error::CompileError& e) {
      got = e.message();
    }
    EXPECT_EQ(got, row.expected);
  }
}

}  // namespace
