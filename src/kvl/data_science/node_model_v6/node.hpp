// The records that the version-6 node model introduced and that every later
// node model reuses unchanged: preview, dataset sink, and the AWS location and
// export dependency records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kvl/data_science/shared/records.hpp"
#include "kvl/json/json.hpp"
#include "kvl/validation_config/v0.hpp"

namespace kvl::data_science::node_model_v6 {

using data_science::shared::EmptyTuple;

struct PreviewComputationNode {
  std::string dependency;
  std::uint64_t quotaBytes = 0;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<PreviewComputationNode>("PreviewComputationNode",
        field("dependency", &PreviewComputationNode::dependency),
        field("quotaBytes", &PreviewComputationNode::quotaBytes));
  }
  friend bool operator==(const PreviewComputationNode&, const PreviewComputationNode&) = default;
};

struct AwsConfig {
  std::optional<std::string> objectKey;
  std::string bucket;
  std::string region;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<AwsConfig>("AwsConfig", field("objectKey", &AwsConfig::objectKey),
                             field("bucket", &AwsConfig::bucket), field("region", &AwsConfig::region));
  }
  friend bool operator==(const AwsConfig&, const AwsConfig&) = default;
};

// "raw" | {"zipSingleFile": file name} | "zipAllFiles", the first and last
// as empty tuples.
struct ExportType : std::variant<EmptyTuple, std::string, EmptyTuple> {
  using variant::variant;
  static constexpr std::size_t kRaw = 0, kZipSingleFile = 1, kZipAllFiles = 2;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<ExportType>("ExportType",
        tuple_variant("raw", "Raw"),
        newtype_variant("zipSingleFile", "ZipSingleFile"),
        tuple_variant("zipAllFiles", "ZipAllFiles"));
  }
};

struct ExportNodeDependency {
  std::string name;
  ExportType exportType;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<ExportNodeDependency>("ExportNodeDependency",
        field("name", &ExportNodeDependency::name), field("exportType", &ExportNodeDependency::exportType));
  }
  friend bool operator==(const ExportNodeDependency&, const ExportNodeDependency&) = default;
};

// {"all": []} or {"files": [names]}.
struct ZipInputDataType : std::variant<EmptyTuple, std::vector<std::string>> {
  using variant::variant;
  static constexpr std::size_t kAll = 0, kFiles = 1;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<ZipInputDataType>("ZipInputDataType",
        tuple_variant("all", "All"), newtype_variant("files", "Files"));
  }
};

// {"raw": []} or {"zip": ZipInputDataType}.
struct InputDataType : std::variant<EmptyTuple, ZipInputDataType> {
  using variant::variant;
  static constexpr std::size_t kRaw = 0, kZip = 1;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<InputDataType>("InputDataType",
        tuple_variant("raw", "Raw"), newtype_variant("zip", "Zip"));
  }
};

struct DatasetSinkInput {
  std::string dependency;
  std::string datasetName;
  InputDataType inputDataType;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<DatasetSinkInput>("DatasetSinkInput",
        field("dependency", &DatasetSinkInput::dependency),
        field("datasetName", &DatasetSinkInput::datasetName),
        field("inputDataType", &DatasetSinkInput::inputDataType));
  }
  friend bool operator==(const DatasetSinkInput&, const DatasetSinkInput&) = default;
};

struct DatasetSinkEncryptionKeyDependency {
  std::string dependency;
  bool isKeyHexEncoded = false;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using S = DatasetSinkEncryptionKeyDependency;
    return record<S>("DatasetSinkEncryptionKeyDependency", field("dependency", &S::dependency),
                     field("isKeyHexEncoded", &S::isKeyHexEncoded));
  }
  friend bool operator==(const DatasetSinkEncryptionKeyDependency&, const DatasetSinkEncryptionKeyDependency&) = default;
};

struct DatasetSinkComputationNode {
  DatasetSinkInput input;
  DatasetSinkEncryptionKeyDependency encryptionKeyDependency;
  std::string specificationId;
  std::optional<std::string> datasetImportId;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using S = DatasetSinkComputationNode;
    return record<S>("DatasetSinkComputationNode", field("input", &S::input),
                     field("encryptionKeyDependency", &S::encryptionKeyDependency),
                     field("specificationId", &S::specificationId),
                     field("datasetImportId", &S::datasetImportId));
  }
  friend bool operator==(const DatasetSinkComputationNode&, const DatasetSinkComputationNode&) = default;
};

}  // namespace kvl::data_science::node_model_v6

// Read and written by the steps made in model.cpp.
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v6::PreviewComputationNode);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v6::AwsConfig);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v6::ExportType);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v6::ExportNodeDependency);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v6::ZipInputDataType);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v6::InputDataType);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v6::DatasetSinkInput);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v6::DatasetSinkEncryptionKeyDependency);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v6::DatasetSinkComputationNode);
