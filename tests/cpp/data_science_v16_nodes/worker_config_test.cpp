// What each kind hands its worker: configurations, commands, mounts, placed
// texts and container settings.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvl/data_science/engine/resources.hpp"
#include "kvl/proto/azure_blob_storage.pb.hpp"
#include "kvl/proto/codec.hpp"
#include "kvl/proto/compute_s3_sink.pb.hpp"
#include "kvl/proto/compute_sql.pb.hpp"
#include "kvl/proto/data_source_s3.pb.hpp"
#include "kvl/proto/dataset_sink.pb.hpp"
#include "kvl/proto/synthetic_data.pb.hpp"
#include "room.hpp"

namespace nodes_test {
namespace {

using kvl::proto::debug_text;
using Strings = std::vector<std::string>;

std::string resource(std::string_view name) { return std::string(ds::engine::node_resource(name)); }

// Debug text of the worker configuration of element `id` of node `node`.
template <class M>
std::string configuration_of(const char* node, const char* id) {
  return debug_text(config<M>(find(sample_room().compile(node), id)));
}

struct ConfigCase {
  const char* node;
  const char* element;
  std::string (*render)(const char*, const char*);
  const char* expected;
};

class WorkerConfiguration : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(WorkerConfiguration, Holds) {
  const auto& c = GetParam();
  EXPECT_EQ(c.render(c.node, c.element), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, WorkerConfiguration,
    ::testing::Values(
        ConfigCase{"q", "q", configuration_of<::compute_sql::SqlWorkerConfiguration>,
                   "SqlWorkerConfiguration { configuration: Some(Computation(ComputationConfiguration { statement: "
                   "\"SELECT 1\", privacy_filter: Some(PrivacyFilter { minimum_rows_count: 5 }), constraints: [], "
                   "table_dependency_mappings: [TableDependencyMapping { table: \"tab\", dependency: \"t_validation\" }, "
                   "TableDependencyMapping { table: \"raw\", dependency: \"r\" }, TableDependencyMapping { table: "
                   "\"again\", dependency: \"t_validation\" }] })) }"},
        // A minimum of 0 rows still writes the privacy filter, as an empty message.
        ConfigCase{"q0", "q0", configuration_of<::compute_sql::SqlWorkerConfiguration>,
                   "SqlWorkerConfiguration { configuration: Some(Computation(ComputationConfiguration { statement: "
                   "\"\", privacy_filter: Some(PrivacyFilter { minimum_rows_count: 0 }), constraints: [], "
                   "table_dependency_mappings: [] })) }"},
        ConfigCase{"ia", "ia", configuration_of<::data_source_s3::DataSourceS3WorkerConfiguration>,
                   "DataSourceS3WorkerConfiguration { source: Some(S3Source { bucket: \"b\", region: \"eu-1\", "
                   "object_key: \"k\" }), credentials_dependency: \"t_validation\", s3_provider: 0 }"},
        ConfigCase{"ig", "ig", configuration_of<::data_source_s3::DataSourceS3WorkerConfiguration>,
                   "DataSourceS3WorkerConfiguration { source: Some(S3Source { bucket: \"b\", region: \"\", "
                   "object_key: \"k\" }), credentials_dependency: \"r\", s3_provider: 1 }"},
        ConfigCase{"iz", "iz", configuration_of<::azure_blob_storage::AzureBlobStorageWorkerConfiguration>,
                   "AzureBlobStorageWorkerConfiguration { credentials_dependency: \"r\", operation: "
                   "Some(Import(AzureImport)) }"},
        ConfigCase{"ea", "ea", configuration_of<::compute_s3_sink::S3SinkWorkerConfiguration>,
                   "S3SinkWorkerConfiguration { endpoint: \"https://bk.s3.eu-1.amazonaws.com\", region: \"eu-1\", "
                   "objects: [S3Object { dependency: \"t_validation\", format: Some(Raw(S3RawFormat { object_key: "
                   "\"out.csv\" })) }], s3_provider: 0, credentials: Some(UserCredentials(UserCredentials { "
                   "dependency: \"r\" })), upload_option: None }"},
        // An empty region leaves an empty label in the host.
        ConfigCase{"eas", "eas", configuration_of<::compute_s3_sink::S3SinkWorkerConfiguration>,
                   "S3SinkWorkerConfiguration { endpoint: \"https://bk.s3..amazonaws.com\", region: \"\", objects: "
                   "[S3Object { dependency: \"t_validation\", format: Some(Zip(S3ZipFormat { selection: "
                   "Some(SingleFile(S3SingleFile { object_key: \"k\", file_name: \"f.csv\" })) })) }], s3_provider: "
                   "0, credentials: Some(VidovivDspCredentials(VidovivDspCredentials { value: 0 })), upload_option: "
                   "None }"},
        ConfigCase{"eaa", "eaa", configuration_of<::compute_s3_sink::S3SinkWorkerConfiguration>,
                   "S3SinkWorkerConfiguration { endpoint: \"https://bk.s3.us-2.amazonaws.com\", region: \"us-2\", "
                   "objects: [S3Object { dependency: \"s_container\", format: Some(Zip(S3ZipFormat { selection: "
                   "Some(AllFiles(S3AllFiles)) })) }], s3_provider: 0, credentials: "
                   "Some(UserCredentials(UserCredentials { dependency: \"r\" })), upload_option: None }"},
        ConfigCase{"eg", "eg", configuration_of<::compute_s3_sink::S3SinkWorkerConfiguration>,
                   "S3SinkWorkerConfiguration { endpoint: \"https://gb.storage.googleapis.com\", region: \"\", "
                   "objects: [S3Object { dependency: \"t_validation\", format: Some(Raw(S3RawFormat { object_key: "
                   "\"k\" })) }], s3_provider: 1, credentials: Some(VidovivDspCredentials(VidovivDspCredentials { "
                   "value: 0 })), upload_option: None }"},
        ConfigCase{"ez", "ez", configuration_of<::azure_blob_storage::AzureBlobStorageWorkerConfiguration>,
                   "AzureBlobStorageWorkerConfiguration { credentials_dependency: \"t_validation\", operation: "
                   "Some(Export(AzureExport { object: Some(AzureExportObject { dependency: \"s_container\", "
                   "target_name: \"\", format: Some(Zip(AzureZipFormat { single_file: Some(AzureSingleFile { name: "
                   "\"f.csv\" }) })) }) })) }"},
        ConfigCase{"ezr", "ezr", configuration_of<::azure_blob_storage::AzureBlobStorageWorkerConfiguration>,
                   "AzureBlobStorageWorkerConfiguration { credentials_dependency: \"r\", operation: "
                   "Some(Export(AzureExport { object: Some(AzureExportObject { dependency: \"r\", target_name: \"\", "
                   "format: Some(Raw(AzureRawFormat)) }) })) }"},
        // The endpoint of an S3 sink is used as given; it always uploads all files.
        ConfigCase{"s3", "s3", configuration_of<::compute_s3_sink::S3SinkWorkerConfiguration>,
                   "S3SinkWorkerConfiguration { endpoint: \"https://example.test/x\", region: \"\", objects: "
                   "[S3Object { dependency: \"t_validation\", format: Some(Zip(S3ZipFormat { selection: "
                   "Some(AllFiles(S3AllFiles)) })) }], s3_provider: 1, credentials: "
                   "Some(UserCredentials(UserCredentials { dependency: \"r\" })), upload_option: None }"},
        // An empty import id is still written; a single file takes the dataset's name.
        ConfigCase{"dsr", "dsr", configuration_of<::dataset_sink::DatasetSinkWorkerConfiguration>,
                   "DatasetSinkWorkerConfiguration { inputs: [SinkInput { dependency: \"t_validation\", name: \"n\", "
                   "file: Some(Raw(RawFile)) }], encryption_key_dependency: \"r\", dataset_import_id: Some(\"\"), "
                   "is_key_hex_encoded: true }"},
        ConfigCase{"ds1", "ds1", configuration_of<::dataset_sink::DatasetSinkWorkerConfiguration>,
                   "DatasetSinkWorkerConfiguration { inputs: [SinkInput { dependency: \"r\", name: \"n\", file: "
                   "Some(Zip(ZipFile { selection: Some(Files(FileSelection { files: [SingleFile { name: \"f\", "
                   "alias: Some(\"n\") }] })) })) }], encryption_key_dependency: \"r\", dataset_import_id: None, "
                   "is_key_hex_encoded: false }"},
        ConfigCase{"ds2", "ds2", configuration_of<::dataset_sink::DatasetSinkWorkerConfiguration>,
                   "DatasetSinkWorkerConfiguration { inputs: [SinkInput { dependency: \"s_container\", name: \"n\", "
                   "file: Some(Zip(ZipFile { selection: Some(Files(FileSelection { files: [SingleFile { name: "
                   "\"f\", alias: None }, SingleFile { name: \"g\", alias: None }] })) })) }], "
                   "encryption_key_dependency: \"r\", dataset_import_id: Some(\"imp\"), is_key_hex_encoded: false }"},
        // No file selected differs from all files.
        ConfigCase{"ds0", "ds0", configuration_of<::dataset_sink::DatasetSinkWorkerConfiguration>,
                   "DatasetSinkWorkerConfiguration { inputs: [SinkInput { dependency: \"s_container\", name: \"n\", "
                   "file: Some(Zip(ZipFile { selection: Some(Files(FileSelection { files: [] })) })) }], "
                   "encryption_key_dependency: \"r\", dataset_import_id: None, is_key_hex_encoded: false }"},
        ConfigCase{"dsa", "dsa", configuration_of<::dataset_sink::DatasetSinkWorkerConfiguration>,
                   "DatasetSinkWorkerConfiguration { inputs: [SinkInput { dependency: \"s_container\", name: \"n\", "
                   "file: Some(Zip(ZipFile { selection: Some(All(AllFiles)) })) }], encryption_key_dependency: "
                   "\"r\", dataset_import_id: None, is_key_hex_encoded: false }"}),
    [](const auto& info) { return std::string(info.param.node); });

struct ImageCase {
  const char* node;
  const char* container;
  Strings command;
  Strings mounts;
  const char* settings;  // logs on error/success, memory, ratio, proxy
};

std::string settings(const ::compute_container::StaticImage& image) {
  return std::string(image.enable_logs_on_error ? "E" : "-") + (image.enable_logs_on_success ? "S" : "-") + " " +
         (image.minimum_container_memory_size ? std::to_string(*image.minimum_container_memory_size) : "-") + " " +
         (image.extra_chunk_cache_size_to_available_memory_ratio
              ? std::to_string(*image.extra_chunk_cache_size_to_available_memory_ratio)
              : "-") +
         " " + (image.proxy_configuration ? "proxy" : "-") + " " + image.output_path;
}

class ContainerImage : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ContainerImage, RunsItsCommandOverItsMounts) {
  const auto& c = GetParam();
  auto got = image(find(sample_room().compile(c.node), c.container));
  EXPECT_EQ(got.command, c.command);
  EXPECT_EQ(mounts(got), c.mounts);
  EXPECT_EQ(settings(got), c.settings);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ContainerImage,
    ::testing::Values(
        ImageCase{"s", "s_container",
                  {"run-sql-worker", "--input", "T", "--input", "Q", "--config", "S_configuration"},
                  {"T<-t_validation", "Q<-q", "S_configuration<-s_configuration"},
                  "E- 2147483648 1.000000 - /output"},
        ImageCase{"s0", "s0_container", {"run-sql-worker", "--config", "S0_configuration"},
                  {"S0_configuration<-s0_configuration"}, "-S 2147483648 1.000000 - /output"},
        ImageCase{"n", "n_container", {"bash", "/input/env_activation.sh", "/input/script.py"},
                  {"script.py<-n_main_script", "code/a.py<-n_script_0", "code/b.py<-n_script_1", "S<-s_container",
                   "__main_script.py<-n_main_script_wrapped", "custom_environment<-env_env_create",
                   "env_activation.sh<-env_env_activation_script"},
                  "ES 1024 0.500000 - /output"},
        // Inputs are mounted under the dependency's name, not its id.
        ImageCase{"p", "p_container", {"python", "/input/script.py"},
                  {"script.py<-p_main_script", "T<-t_validation", "T<-t_validation",
                   "__main_script.py<-p_main_script_wrapped"},
                  "-- - - - /output"},
        ImageCase{"rs", "rs_container", {"Rscript", "/input/script.R"},
                  {"script.R<-rs_main_script", "code/u.R<-rs_script_0"}, "-- - - - /output"},
        ImageCase{"syn", "syn_container", {"generate-synth-data"},
                  {"config<-syn_configuration", "input<-t_validation"}, "E- - - - /output"},
        ImageCase{"m", "m_match_node", {"python3", "/input/match.py"},
                  {"T<-t_validation", "Raw<-r", "matching_node_config.json<-m_matching_config",
                   "match.py<-m_script"},
                  "E- - - - /output"},
        ImageCase{"m", "m_match_filter_node", {"python3", "/input/match_filter.py"},
                  {"match_results<-m_match_node", "match_filter.py<-m_match_filter_script"}, "E- - - - /output"},
        // The download script runs in its environment, with network access.
        ImageCase{"sf", "sf_container", {"bash", "/input/env_activation.sh", "/input/script.py"},
                  {"script.py<-sf_main_script", "code/snowflake-config<-sf_script_0",
                   "code/compute_sql_pb2.py<-sf_script_1", "Raw<-r", "__main_script.py<-sf_main_script_wrapped",
                   "custom_environment<-snowflake-python-environment_env_create",
                   "env_activation.sh<-snowflake-python-environment_env_activation_script"},
                  "E- - - proxy /output"}),
    [](const auto& info) { return std::string(info.param.container); });

TEST(StaticContent, SqliteServesItsLengthDelimitedSqlConfiguration) {
  auto elements = sample_room().compile("s");
  auto content = static_content(find(elements, "s_configuration"));
  auto decoded = kvl::proto::decode_length_delimited<::compute_sql::SqlWorkerConfiguration>(content);
  EXPECT_EQ(kvl::proto::encode_length_delimited(decoded), content);
  EXPECT_EQ(debug_text(decoded),
            "SqlWorkerConfiguration { configuration: Some(Computation(ComputationConfiguration { statement: "
            "\"SELECT * FROM a\", privacy_filter: None, constraints: [], table_dependency_mappings: "
            "[TableDependencyMapping { table: \"a\", dependency: \"t_validation\" }, TableDependencyMapping { table: "
            "\"b\", dependency: \"q\" }] })) }");
}

TEST(StaticContent, SyntheticDataServesOnlyMaskedColumns) {
  auto content = static_content(find(sample_room().compile("syn"), "syn_configuration"));
  auto decoded = kvl::proto::decode_length_delimited<::SyntheticDataWorkerConfiguration>(content);
  EXPECT_EQ(kvl::proto::encode_length_delimited(decoded), content);
  EXPECT_EQ(debug_text(decoded),
            "SyntheticDataWorkerConfiguration { columns: [SyntheticDataColumn { index: 0, format: "
            "Some(SyntheticDataColumnFormat { data_type: 0, is_nullable: false }), mask: "
            "Some(SyntheticDataColumnMask { mask_type: 0 }) }, SyntheticDataColumn { index: 2, format: "
            "Some(SyntheticDataColumnFormat { data_type: 2, is_nullable: true }), mask: "
            "Some(SyntheticDataColumnMask { mask_type: 10 }) }], output_original_data_statistics: true, epsilon: "
            "0.5 }");
}

TEST(StaticContent, ScriptingPlacesScriptsAndTheWrapper) {
  auto elements = sample_room().compile("n");
  EXPECT_EQ(static_content(find(elements, "n_script_0")), "A");
  EXPECT_EQ(static_content(find(elements, "n_script_1")), "B");
  EXPECT_EQ(static_content(find(elements, "n_main_script")), resource("data_science/v16/python_wrapper"));
  EXPECT_EQ(static_content(find(elements, "n_main_script_wrapped")), "print(2 + 2)\n");
  auto r = sample_room().compile("rs");
  EXPECT_EQ(static_content(find(r, "rs_main_script")), "y");
}

TEST(StaticContent, MatchingPlacesConfigurationAndScripts) {
  auto elements = sample_room().compile("m");
  // Only the query is taken from the node's configuration text.
  EXPECT_EQ(static_content(find(elements, "m_matching_config")),
            R"({"query":{"==":[{"var":"a"},{"var":"b"}]},"round":100,"epsilon":1,"sensitivity":10,)"
            R"("dependency_paths":["T","Raw"]})");
  EXPECT_EQ(static_content(find(elements, "m_script")), resource("data_science/v16/match_script"));
  EXPECT_EQ(static_content(find(elements, "m_match_filter_script")), resource("data_science/v16/match_filter_script"));
}

TEST(StaticContent, SnowflakeImportPlacesItsConfigurationAndResources) {
  auto elements = sample_room().compile("sf");
  EXPECT_EQ(static_content(find(elements, "snowflake-python-environment_env_requirements")),
            "snowflake-connector-python==3.15.0");
  // Keys in byte order, values escaped, credentials where the container
  // mounts them: under the credentials node's name.
  EXPECT_EQ(static_content(find(elements, "sf_script_0")),
            R"({"credentialsDependency":"Raw","databaseName":"d","schemaName":"s","stageName":"st",)"
            R"("tableName":"t\"q","warehouseName":"w"})");
  EXPECT_EQ(static_content(find(elements, "sf_script_1")), resource("data_science/v16/compute_sql_pb2"));
  EXPECT_EQ(static_content(find(elements, "sf_main_script")), resource("data_science/v16/python_wrapper"));
  EXPECT_EQ(static_content(find(elements, "sf_main_script_wrapped")),
            resource("data_science/v16/snowflake_import_script"));
}

TEST(Environment, BothContainersCarryTheMemorySettings) {
  Room room{R"json({"id":"e","name":"E","kind":{"computation":{"kind":{"environment":{"kind":{"python":{
      "staticContentSpecificationId":"static","scriptingSpecificationId":"container",
      "requirementsTxtContent":"","minimumContainerMemorySize":77,
      "extraChunkCacheSizeToAvailableMemoryRatio":0.25}}}}}}})json"};
  auto elements = room.compile("e");
  EXPECT_EQ(static_content(find(elements, "e_env_requirements")), "");
  EXPECT_EQ(settings(image(find(elements, "e_env_create"))), "ES 77 0.250000 proxy /output");
  EXPECT_EQ(settings(image(find(elements, "e_env_report"))), "ES 77 0.250000 - /output");
}

// Only a scripting node keeps a proxy configuration handed to the compiler.
TEST(ProxyConfiguration, ReachesOnlyScriptingContainers) {
  ::compute_container::ProxyConfiguration proxy;
  proxy.mode.set_entry_list().entries = {"example.test"};
  auto scripting = sample_room().compile("p", Version::V16, false, proxy);
  auto got = image(find(scripting, "p_container"));
  ASSERT_TRUE(got.proxy_configuration.has_value());
  EXPECT_EQ(*got.proxy_configuration, proxy);
  auto synthetic = sample_room().compile("syn", Version::V16, false, proxy);
  EXPECT_EQ(synthetic, sample_room().compile("syn"));
}

}  // namespace
}  // namespace nodes_test
