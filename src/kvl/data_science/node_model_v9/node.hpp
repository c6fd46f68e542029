// The node model of data science rooms from version 9 on: a leaf or one of
// twelve computation kinds, and the connectors and environments that only
// this model has.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kvl/data_science/node_model_v2/node.hpp"
#include "kvl/data_science/node_model_v6/node.hpp"
#include "kvl/data_science/shared/records.hpp"
#include "kvl/json/json.hpp"

namespace kvl::data_science::node_model_v9 {

namespace ds = ::kvl::data_science;
using ds::shared::EmptyTuple;

// ---- scripting ----------------------------------------------------------

struct PythonOptions {
  std::optional<std::string> customVirtualEnvironmentId;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<PythonOptions>("PythonOptions",
                                 field("customVirtualEnvironmentId", &PythonOptions::customVirtualEnvironmentId));
  }
  friend bool operator==(const PythonOptions&, const PythonOptions&) = default;
};

// {"python": PythonOptions} or "r".
struct ScriptingLanguageV9 : std::variant<PythonOptions, std::monostate> {
  using variant::variant;
  static constexpr std::size_t kPython = 0, kR = 1;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<ScriptingLanguageV9>("ScriptingLanguageV9",
        newtype_variant("python", "Python"), unit_variant("r", "R"));
  }
};

struct ScriptingComputationNodeV9 {
  std::string staticContentSpecificationId;
  std::string scriptingSpecificationId;
  ScriptingLanguageV9 scriptingLanguage;
  std::string output;
  ds::shared::Script mainScript;
  std::vector<ds::shared::Script> additionalScripts;
  std::vector<std::string> dependencies;
  bool enableLogsOnError = false;
  bool enableLogsOnSuccess = false;
  std::optional<std::uint64_t> minimumContainerMemorySize;
  std::optional<float> extraChunkCacheSizeToAvailableMemoryRatio;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using S = ScriptingComputationNodeV9;
    return record<S>("ScriptingComputationNodeV9",
        field("staticContentSpecificationId", &S::staticContentSpecificationId),
        field("scriptingSpecificationId", &S::scriptingSpecificationId),
        field("scriptingLanguage", &S::scriptingLanguage),
        field("output", &S::output),
        field("mainScript", &S::mainScript),
        field("additionalScripts", &S::additionalScripts),
        field("dependencies", &S::dependencies),
        field("enableLogsOnError", &S::enableLogsOnError),
        field("enableLogsOnSuccess", &S::enableLogsOnSuccess),
        field("minimumContainerMemorySize", &S::minimumContainerMemorySize, omit_if_absent),
        field("extraChunkCacheSizeToAvailableMemoryRatio", &S::extraChunkCacheSizeToAvailableMemoryRatio,
              omit_if_absent));
  }
  friend bool operator==(const ScriptingComputationNodeV9&, const ScriptingComputationNodeV9&) = default;
};

// ---- environments ---------------------------------------------------------

struct PythonEnvironmentComputationNode {
  std::string staticContentSpecificationId;
  std::string scriptingSpecificationId;
  std::string requirementsTxtContent;
  std::optional<std::uint64_t> minimumContainerMemorySize;
  std::optional<float> extraChunkCacheSizeToAvailableMemoryRatio;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using S = PythonEnvironmentComputationNode;
    return record<S>("PythonEnvironmentComputationNode",
        field("staticContentSpecificationId", &S::staticContentSpecificationId),
        field("scriptingSpecificationId", &S::scriptingSpecificationId),
        field("requirementsTxtContent", &S::requirementsTxtContent),
        field("minimumContainerMemorySize", &S::minimumContainerMemorySize, omit_if_absent),
        field("extraChunkCacheSizeToAvailableMemoryRatio", &S::extraChunkCacheSizeToAvailableMemoryRatio,
              omit_if_absent));
  }
  friend bool operator==(const PythonEnvironmentComputationNode&, const PythonEnvironmentComputationNode&) = default;
};

struct EnvironmentComputationNodeKind : std::variant<PythonEnvironmentComputationNode> {
  using variant::variant;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<EnvironmentComputationNodeKind>("EnvironmentComputationNodeKind",
                                                             newtype_variant("python", "Python"));
  }
};

struct EnvironmentComputationNode {
  EnvironmentComputationNodeKind kind;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<EnvironmentComputationNode>("EnvironmentComputationNode",
                                              field("kind", &EnvironmentComputationNode::kind));
  }
  friend bool operator==(const EnvironmentComputationNode&, const EnvironmentComputationNode&) = default;
};

// ---- import connectors ----------------------------------------------------

struct GcsConfig {
  std::optional<std::string> objectKey;
  std::string bucket;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<GcsConfig>("GcsConfig", field("objectKey", &GcsConfig::objectKey),
                             field("bucket", &GcsConfig::bucket));
  }
  friend bool operator==(const GcsConfig&, const GcsConfig&) = default;
};

struct SnowflakeConfig {
  std::string warehouseName;
  std::string databaseName;
  std::string schemaName;
  std::string tableName;
  std::string stageName;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using S = SnowflakeConfig;
    return record<S>("SnowflakeConfig", field("warehouseName", &S::warehouseName),
                     field("databaseName", &S::databaseName), field("schemaName", &S::schemaName),
                     field("tableName", &S::tableName), field("stageName", &S::stageName));
  }
  friend bool operator==(const SnowflakeConfig&, const SnowflakeConfig&) = default;
};

// "azure" carries no location: an empty tuple, [] in JSON.
struct ImportConnectorKind : std::variant<ds::node_model_v6::AwsConfig, EmptyTuple, GcsConfig, SnowflakeConfig> {
  using variant::variant;
  static constexpr std::size_t kAws = 0, kAzure = 1, kGcs = 2, kSnowflake = 3;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<ImportConnectorKind>("ImportConnectorKind",
        newtype_variant("aws", "Aws"), tuple_variant("azure", "Azure"), newtype_variant("gcs", "Gcs"),
        newtype_variant("snowflake", "Snowflake"));
  }
};

struct ImportConnectorNodeV9 {
  ImportConnectorKind kind;
  std::string credentialsDependency;
  std::string specificationId;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using S = ImportConnectorNodeV9;
    return record<S>("ImportConnectorNodeV9", field("kind", &S::kind),
                     field("credentialsDependency", &S::credentialsDependency),
                     field("specificationId", &S::specificationId));
  }
  friend bool operator==(const ImportConnectorNodeV9&, const ImportConnectorNodeV9&) = default;
};

// ---- export connectors ----------------------------------------------------

struct ExportConnectorKind : std::variant<ds::node_model_v6::AwsConfig, EmptyTuple, GcsConfig> {
  using variant::variant;
  static constexpr std::size_t kAws = 0, kAzure = 1, kGcs = 2;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<ExportConnectorKind>("ExportConnectorKind",
        newtype_variant("aws", "Aws"), tuple_variant("azure", "Azure"), newtype_variant("gcs", "Gcs"));
  }
};

// {"user": node id} or "vidovivDsp".
struct CredentialsDependencyV9 : std::variant<std::string, std::monostate> {
  using variant::variant;
  static constexpr std::size_t kUser = 0, kVidovivDsp = 1;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<CredentialsDependencyV9>("CredentialsDependencyV9",
        newtype_variant("user", "User"), unit_variant("vidovivDsp", "VidovivDsp"));
  }
};

struct ExportConnectorNodeV9 {
  ExportConnectorKind kind;
  CredentialsDependencyV9 credentialsDependency;
  std::string specificationId;
  ds::node_model_v6::ExportNodeDependency dependency;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using S = ExportConnectorNodeV9;
    return record<S>("ExportConnectorNodeV9", field("kind", &S::kind),
                     field("credentialsDependency", &S::credentialsDependency),
                     field("specificationId", &S::specificationId), field("dependency", &S::dependency));
  }
  friend bool operator==(const ExportConnectorNodeV9&, const ExportConnectorNodeV9&) = default;
};

// ---- the node -------------------------------------------------------------

struct ComputationNodeKindV9
    : std::variant<ds::shared::SqlComputationNode, ds::node_model_v2::SqliteComputationNode,
                   ScriptingComputationNodeV9, ds::shared::SyntheticDataComputationNode,
                   ds::shared::S3SinkComputationNode, ds::shared::MatchingComputationNode,
                   ds::node_model_v2::PostComputationNode, ds::node_model_v6::PreviewComputationNode,
                   ImportConnectorNodeV9, ExportConnectorNodeV9, ds::node_model_v6::DatasetSinkComputationNode,
                   EnvironmentComputationNode> {
  using variant::variant;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return ds::node_model_v2::computation_kinds<ComputationNodeKindV9>("ComputationNodeKindV9");
  }
};

using ComputationNodeV9 = ds::node_model_v2::ComputationNodeModel<ComputationNodeKindV9, 9>;
using NodeKindV9 = ds::node_model_v2::NodeKindModel<ComputationNodeKindV9, 9>;
using NodeV9 = ds::node_model_v2::NodeModel<ComputationNodeKindV9, 9>;

}  // namespace kvl::data_science::node_model_v9

// Read and written by the steps made in node.cpp.
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v9::PythonOptions);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v9::ScriptingLanguageV9);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v9::ScriptingComputationNodeV9);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v9::PythonEnvironmentComputationNode);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v9::EnvironmentComputationNodeKind);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v9::EnvironmentComputationNode);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v9::GcsConfig);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v9::SnowflakeConfig);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v9::ImportConnectorKind);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v9::ImportConnectorNodeV9);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v9::ExportConnectorKind);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v9::CredentialsDependencyV9);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v9::ExportConnectorNodeV9);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v9::ComputationNodeKindV9);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v9::ComputationNodeV9);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v9::NodeKindV9);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v9::NodeV9);
