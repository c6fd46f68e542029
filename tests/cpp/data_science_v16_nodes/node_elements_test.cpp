// Which elements each node kind appends, in which order, with which names,
// enclaves, output formats and dependencies; and which failure each kind
// reports first, after how many appended elements.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kvl/proto/compute_sql.pb.hpp"
#include "room.hpp"

namespace nodes_test {
namespace {

struct LayoutCase {
  const char* node;
  std::vector<std::string> elements;  // summary() of each appended element
};

class NodeLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(NodeLayout, AppendsTheKindsElementsInOrder) {
  const auto& c = GetParam();
  EXPECT_EQ(summaries(sample_room().compile(c.node)), c.elements);
}

const char* const kEnv = "snowflake-python-environment";

INSTANTIATE_TEST_SUITE_P(
    Kinds, NodeLayout,
    ::testing::Values(
        LayoutCase{"r", {"r Raw leaf required"}},
        // Dependents of a table leaf read its validation and wait for its check.
        LayoutCase{"q", {"q Q branch sql@3 Zip [t_validation,t_validation_check,r,t_validation,t_validation_check]"}},
        LayoutCase{"q0", {"q0 Q0 branch sql@3 Zip []"}},
        LayoutCase{"s",
                   {"s_configuration S_configuration branch static@1 Raw []",
                    "s_container S branch container@4 Zip [t_validation,q,s_configuration,t_validation_check]"}},
        LayoutCase{"s0",
                   {"s0_configuration S0_configuration branch static@1 Raw []",
                    "s0_container S0 branch container@4 Zip [s0_configuration]"}},
        LayoutCase{"n",
                   {"n_script_0 a.py branch static@1 Raw []", "n_script_1 b.py branch static@1 Raw []",
                    "n_main_script main.py branch static@1 Raw []",
                    "n_main_script_wrapped main.py_wrapped branch static@1 Raw []",
                    "n_container Analysis branch container@4 Zip [n_main_script,n_script_0,n_script_1,s_container,"
                    "n_main_script_wrapped,env_env_create,env_env_activation_script]"}},
        // The same dependency twice is listed twice.
        LayoutCase{"p",
                   {"p_main_script m.py branch static@1 Raw []",
                    "p_main_script_wrapped m.py_wrapped branch static@1 Raw []",
                    "p_container P branch container@4 Zip [p_main_script,t_validation,t_validation_check,"
                    "t_validation,t_validation_check,p_main_script_wrapped]"}},
        // The environment is not looked up: its ids are formed from the given id.
        LayoutCase{"pe",
                   {"pe_main_script m.py branch static@1 Raw []",
                    "pe_main_script_wrapped m.py_wrapped branch static@1 Raw []",
                    "pe_container PE branch container@4 Zip [pe_main_script,pe_main_script_wrapped,"
                    "nowhere_env_create,nowhere_env_activation_script]"}},
        LayoutCase{"rs",
                   {"rs_script_0 u.R branch static@1 Raw []", "rs_main_script m.R branch static@1 Raw []",
                    "rs_container RS branch container@4 Zip [rs_main_script,rs_script_0]"}},
        LayoutCase{"env",
                   {"env_env_creation_script env_env_creation_script branch static@1 Raw []",
                    "env_env_requirements env_env_requirements branch static@1 Raw []",
                    "env_env_create env_env_create branch container@4 Zip [env_env_creation_script,env_env_requirements]",
                    "env_env_report env_env_report branch container@4 Zip [env_env_create]",
                    "env_env_activation_script env_env_activation_script branch static@1 Raw []"}},
        LayoutCase{"syn",
                   {"syn_configuration Syn_configuration branch static@1 Raw []",
                    "syn_container Syn branch container@4 Zip [syn_configuration,t_validation,t_validation_check]"}},
        LayoutCase{"m",
                   {"m_matching_config m_matching_config branch static@1 Raw []",
                    "m_script m_script branch static@1 Raw []",
                    "m_match_node m_match_node branch container@4 Zip [t_validation,t_validation_check,r,"
                    "m_matching_config,m_script]",
                    "m_match_filter_script m_match_filter_script branch static@1 Raw []",
                    "m_match_filter_node Match branch container@4 Zip [m_match_node,m_match_filter_script]"}},
        // Previews name the node holding the output; further ids are not needed.
        LayoutCase{"pv", {"pv PV airlock 18446744073709551615 t_validation"}},
        LayoutCase{"pm", {"pm PM airlock 0 m_match_node"}},
        LayoutCase{"pp", {"pp PP airlock 9 post"}},
        // Imports depend on the credentials' node id only.
        LayoutCase{"ia", {"ia IA branch sql@3 Raw [t_validation]"}},
        LayoutCase{"ig", {"ig IG branch sql@3 Raw [r]"}},
        LayoutCase{"iz", {"iz IZ branch sql@3 Raw [r]"}},
        LayoutCase{"sf",
                   {std::string(kEnv) + "_env_creation_script " + kEnv + "_env_creation_script branch velmora.driver@5 Raw []",
                    std::string(kEnv) + "_env_requirements " + kEnv + "_env_requirements branch velmora.driver@5 Raw []",
                    std::string(kEnv) + "_env_create " + kEnv + "_env_create branch container@4 Zip [" + kEnv +
                        "_env_creation_script," + kEnv + "_env_requirements]",
                    std::string(kEnv) + "_env_report " + kEnv + "_env_report branch container@4 Zip [" + kEnv +
                        "_env_create]",
                    std::string(kEnv) + "_env_activation_script " + kEnv +
                        "_env_activation_script branch velmora.driver@5 Raw []",
                    "sf_script_0 snowflake-config branch velmora.driver@5 Raw []",
                    "sf_script_1 compute_sql_pb2.py branch velmora.driver@5 Raw []",
                    "sf_main_script snowflake_import branch velmora.driver@5 Raw []",
                    "sf_main_script_wrapped snowflake_import_wrapped branch velmora.driver@5 Raw []",
                    "sf_container Snow branch container@4 Zip [sf_main_script,sf_script_0,sf_script_1,r,"
                    "sf_main_script_wrapped," + std::string(kEnv) + "_env_create," + kEnv + "_env_activation_script]"}},
        // An S3 export of the whole result lists the source twice.
        LayoutCase{"ea", {"ea EA branch sql@3 Raw [r,t_validation,t_validation_check,t_validation,t_validation_check]"}},
        LayoutCase{"eaa", {"eaa EAA branch sql@3 Raw [r,s_container,s_container]"}},
        LayoutCase{"eas", {"eas EAS branch sql@3 Raw [t_validation,t_validation_check]"}},
        LayoutCase{"eg", {"eg EG branch sql@3 Raw [t_validation,t_validation_check]"}},
        LayoutCase{"ez", {"ez EZ branch sql@3 Raw [t_validation,t_validation_check,s_container]"}},
        LayoutCase{"ezr", {"ezr EZR branch sql@3 Raw [r,r]"}},
        // An S3 sink depends on exactly the two node ids.
        LayoutCase{"s3", {"s3 S3 branch sql@3 Raw [r,t_validation]"}},
        // Dataset sinks: the key's ids, then the input's.
        LayoutCase{"dsr", {"dsr DSR branch sql@3 Raw [r,t_validation,t_validation_check]"}},
        LayoutCase{"ds1", {"ds1 DS1 branch sql@3 Raw [r,r]"}},
        LayoutCase{"ds2", {"ds2 DS2 branch sql@3 Raw [r,s_container]"}}),
    [](const auto& info) { return std::string(info.param.node); });

struct FailureCase {
  const char* node;
  const char* message;
  std::size_t appended;  // elements appended by the node before the failure
};

class NodeFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(NodeFailure, ReportsTheFirstFailedCheck) {
  const auto& c = GetParam();
  for (auto version : {Version::V16, Version::V15}) {
    std::size_t appended = 99;
    EXPECT_EQ(sample_room().error(c.node, &appended, version), c.message);
    EXPECT_EQ(appended, c.appended);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NodeFailure,
    ::testing::Values(
        FailureCase{"tx", "No python enclave specification found for 'missing'", 1},
        FailureCase{"qx", "No node found for 'ghost'", 0},
        FailureCase{"sx", "No enclave specification found for 'missing'", 1},
        FailureCase{"px", "Node not found", 2},
        FailureCase{"py", "No enclave specification found for 'missing'", 2},
        FailureCase{"envx", "no enclave specification found for 'nope'", 0},
        FailureCase{"synx", "No enclave specification found for 'missing'", 1},
        FailureCase{"md", "No node found for 'ghost'", 0},
        FailureCase{"mc", "Failed to deserialise Match node config", 0},
        FailureCase{"mx", "No enclave specification found for 'missing'", 2},
        FailureCase{"post", "Post computation nodes no longer supported", 0},
        FailureCase{"pg", "No node found for 'ghost'", 0},
        FailureCase{"ic", "No node found for 'ghost'", 0},
        FailureCase{"is", "No enclave specification found for 'missing'", 0},
        FailureCase{"ik", "Object key not provided", 0},
        FailureCase{"ex", "No node found for 'ghost'", 0},
        FailureCase{"egk", "Object key not provided", 0},
        FailureCase{"eza", "Exporting multiple zip files to Azure is not supported", 0},
        FailureCase{"ezv", "Azure export worker requires credentials to be specified in terms of a dependency id", 0},
        FailureCase{"s3a", "AWS S3Sink Computation requires region to be set", 0},
        FailureCase{"s3x", "No enclave specification found for 'missing'", 0},
        FailureCase{"dsx", "No node found for 'ghost1'", 0}),
    [](const auto& info) { return std::string(info.param.node); });

// A Snowflake import needs the driver enclave for its environment's static
// nodes; without it the environment's own message is reported.
TEST(SnowflakeImport, WithoutDriverSpecificationFailsInItsEnvironment) {
  Room room = sample_room();
  room.specifications.erase("velmora.driver");
  EXPECT_EQ(room.error("sf"), "no enclave specification found for 'velmora.driver'");
}

// The scripting step resolves the credentials' node id as a node id again.
TEST(SnowflakeImport, CredentialsOfATableLeafAreNotANode) {
  Room room{
      R"json({"id":"t","name":"T","kind":{"leaf":{"isRequired":true,"kind":{"table":{"columns":[],
          "validationNode":{"staticContentSpecificationId":"static","pythonSpecificationId":"python",
                            "validation":{}}}}}}})json",
      R"json({"id":"sf","name":"Snow","kind":{"computation":{"kind":{"importConnector":{
          "kind":{"snowflake":{"warehouseName":"w","databaseName":"d","schemaName":"s","tableName":"t",
                               "stageName":"st"}},
          "credentialsDependency":"t","specificationId":"container"}}}}})json"};
  std::size_t appended = 0;
  EXPECT_EQ(room.error("sf", &appended), "Node not found");
  EXPECT_EQ(appended, 9u);  // the environment's five, the three script nodes and the wrapped script
}

// Whatever reads a Snowflake import reads the container that runs the
// import's script; the import's own id names no enclave node.
TEST(SnowflakeImport, DependentsReadItsContainer) {
  const Room room{
      R"json({"id":"r","name":"R","kind":{"leaf":{"isRequired":true,"kind":{"raw":{}}}}})json",
      R"json({"id":"sf","name":"Snow","kind":{"computation":{"kind":{"importConnector":{
          "kind":{"snowflake":{"warehouseName":"w","databaseName":"d","schemaName":"s","tableName":"t",
                               "stageName":"st"}},
          "credentialsDependency":"r","specificationId":"container"}}}}})json",
      R"json({"id":"ia","name":"IA","kind":{"computation":{"kind":{"importConnector":{
          "kind":{"aws":{"objectKey":"k","bucket":"b","region":"eu-1"}},
          "credentialsDependency":"r","specificationId":"sql"}}}}})json",
      R"json({"id":"q","name":"Q","kind":{"computation":{"kind":{"sql":{"specificationId":"sql","statement":"",
          "privacyFilter":null,"dependencies":[{"tableName":"a","nodeId":"sf"},{"tableName":"b","nodeId":"ia"}]}}}}})json",
      R"json({"id":"s","name":"S","kind":{"computation":{"kind":{"sqlite":{"staticContentSpecificationId":"static",
          "sqliteSpecificationId":"container","statement":"","dependencies":[{"tableName":"a","nodeId":"sf"}],
          "enableLogsOnError":false,"enableLogsOnSuccess":false}}}}})json",
      R"json({"id":"p","name":"P","kind":{"computation":{"kind":{"scripting":{
          "staticContentSpecificationId":"static","scriptingSpecificationId":"container",
          "scriptingLanguage":"r","output":"","mainScript":{"name":"m.R","content":"x"},"additionalScripts":[],
          "dependencies":["sf"],"enableLogsOnError":false,"enableLogsOnSuccess":false}}}}})json",
      R"json({"id":"syn","name":"Syn","kind":{"computation":{"kind":{"syntheticData":{
          "staticContentSpecificationId":"static","synthSpecificationId":"container","columns":[],
          "dependency":"sf","outputOriginalDataStatistics":false,"epsilon":1,
          "enableLogsOnError":false,"enableLogsOnSuccess":false}}}}})json",
      R"json({"id":"m","name":"M","kind":{"computation":{"kind":{"match":{
          "staticContentSpecificationId":"static","specificationId":"container","output":"",
          "dependencies":["sf","r"],"config":"{\"query\":{\"var\":\"a\"}}",
          "enableLogsOnError":false,"enableLogsOnSuccess":false}}}}})json",
      R"json({"id":"pv","name":"PV","kind":{"computation":{"kind":{"preview":{"dependency":"sf","quotaBytes":9}}}}})json",
      R"json({"id":"ea","name":"EA","kind":{"computation":{"kind":{"exportConnector":{
          "kind":{"aws":{"objectKey":"o","bucket":"bk","region":"eu-1"}},
          "credentialsDependency":{"user":"r"},"specificationId":"sql",
          "dependency":{"name":"sf","exportType":{"raw":[]}}}}}}})json",
      R"json({"id":"s3","name":"S3","kind":{"computation":{"kind":{"s3Sink":{"specificationId":"sql",
          "endpoint":"e","region":"eu","credentialsDependencyId":"r","uploadDependencyId":"sf","s3Provider":"Aws"}}}}})json",
      R"json({"id":"ds","name":"DS","kind":{"computation":{"kind":{"datasetSink":{
          "input":{"dependency":"sf","datasetName":"n","inputDataType":{"raw":[]}},
          "encryptionKeyDependency":{"dependency":"r","isKeyHexEncoded":false},
          "specificationId":"sql","datasetImportId":null}}}}})json"};
  struct Case {
    const char* node;
    const char* element;  // the element of the node that reads the import
    const char* summary;
  };
  const Case cases[] = {
      {"q", "q", "q Q branch sql@3 Zip [sf_container,ia]"},
      {"s", "s_container", "s_container S branch container@4 Zip [sf_container,s_configuration]"},
      {"p", "p_container", "p_container P branch container@4 Zip [p_main_script,sf_container]"},
      {"syn", "syn_container", "syn_container Syn branch container@4 Zip [syn_configuration,sf_container]"},
      {"m", "m_match_node", "m_match_node m_match_node branch container@4 Zip [sf_container,r,m_matching_config,m_script]"},
      {"pv", "pv", "pv PV airlock 9 sf_container"},
      {"ea", "ea", "ea EA branch sql@3 Raw [r,sf_container,sf_container]"},
      {"s3", "s3", "s3 S3 branch sql@3 Raw [r,sf_container]"},
      {"ds", "ds", "ds DS branch sql@3 Raw [r,sf_container]"},
  };
  for (auto version : {Version::V15, Version::V16}) {
    for (const auto& c : cases) {
      const auto elements = room.compile(c.node, version);
      EXPECT_EQ(summary(find(elements, c.element)), c.summary);
    }
  }
  // The worker configurations name the container too.
  auto mappings = config<::compute_sql::SqlWorkerConfiguration>(find(room.compile("q"), "q"));
  ASSERT_TRUE(mappings.configuration.get_computation() != nullptr);
  const auto& table = mappings.configuration.get_computation()->table_dependency_mappings;
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].dependency, "sf_container");
  EXPECT_EQ(table[1].dependency, "ia");
  EXPECT_EQ(mounts(image(find(room.compile("p"), "p_container"))).at(1), "Snow<-sf_container");
  // The dependency operations of both versions.
  EXPECT_EQ(ds::engine::get_enclave_dependency_node_ids("sf", room.nodes),
            (ds::engine::DependencyNodeIds{"sf_container", {}}));
  EXPECT_EQ(ds::engine::get_enclave_dependency_node_ids("ia", room.nodes),
            (ds::engine::DependencyNodeIds{"ia", {}}));
  EXPECT_EQ(ds::engine::construct_table_dependency_mappings({{"a", "sf"}}, room.nodes).at(0).mapping.dependency,
            "sf_container");
  ds::node_model_v6::DatasetSinkInput input;
  input.dependency = "sf";
  EXPECT_EQ(ds::engine::try_into_sink_input_v16(std::move(input), room.nodes).dependency, "sf_container");
}

// Nodes are compiled one after another into one list: a second Snowflake
// import appends its environment again, and a table leaf's room-wide
// validation nodes are created only once.
TEST(NodeSequence, AppendsOnlyAtTheEnd) {
  const auto& room = sample_room();
  std::vector<ConfigurationElement> elements;
  kvl::validation::ElementIndex index;
  for (const char* id : {"t", "td", "sf", "sf"}) {
    ds::engine::compile_node(ds::engine::node_version<16>(), *room.nodes.at(id), elements, index,
                             room.specifications, room.nodes, false, std::nullopt);
  }
  const auto first_t = room.compile("t");
  const auto sf = room.compile("sf");
  ASSERT_GT(elements.size(), first_t.size() + 2 * sf.size());
  EXPECT_TRUE(std::equal(first_t.begin(), first_t.end(), elements.begin()));
  EXPECT_TRUE(std::equal(sf.begin(), sf.end(), elements.end() - 2 * sf.size()));
  EXPECT_TRUE(std::equal(sf.begin(), sf.end(), elements.end() - sf.size()));
  std::size_t env_creates = 0;
  for (const auto& element : elements) env_creates += element.id == "__validation_python_env_env_create";
  EXPECT_EQ(env_creates, 1u);
}

}  // namespace
}  // namespace nodes_test
