// Records that the version-2 and version-6 node models introduced and that
// every later node model reuses unchanged: leaves, SQLite, post, preview,
// dataset sink and the AWS location and export dependency records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kvl/data_science/shared/records.hpp"
#include "kvl/json/json.hpp"
#include "kvl/validation_config/v0.hpp"

namespace kvl::data_science::shared {

// A leaf without schema; its payload object is ignored on reading.
struct RawLeafNode {
  static constexpr auto kvl_json() { return kvl::json::record<RawLeafNode>("RawLeafNode"); }
  friend bool operator==(const RawLeafNode&, const RawLeafNode&) = default;
};

// The payload of variants that are empty tuples: read and written as [].
struct EmptyTuple {
  static constexpr auto kvl_json() { return kvl::json::record<EmptyTuple>("EmptyTuple"); }
  friend bool operator==(const EmptyTuple&, const EmptyTuple&) = default;
};

}  // namespace kvl::data_science::shared

namespace kvl::data_science::v4::shared {

struct TableLeafNodeColumnV2 {
  std::string name;
  data_science::shared::ColumnDataFormat dataFormat;
  ::validation_config::v0::ColumnValidationV0 validation;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<TableLeafNodeColumnV2>("TableLeafNodeColumnV2",
        field("name", &TableLeafNodeColumnV2::name),
        field("dataFormat", &TableLeafNodeColumnV2::dataFormat),
        field("validation", &TableLeafNodeColumnV2::validation));
  }
  friend bool operator==(const TableLeafNodeColumnV2&, const TableLeafNodeColumnV2&) = default;
};

struct ValidationNodeV2 {
  std::string staticContentSpecificationId;
  std::string pythonSpecificationId;
  ::validation_config::v0::TableValidationV0 validation;
  std::optional<bool> dropInvalidRows;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<ValidationNodeV2>("ValidationNodeV2",
        field("staticContentSpecificationId", &ValidationNodeV2::staticContentSpecificationId),
        field("pythonSpecificationId", &ValidationNodeV2::pythonSpecificationId),
        field("validation", &ValidationNodeV2::validation),
        field("dropInvalidRows", &ValidationNodeV2::dropInvalidRows, omit_if_absent));
  }
  friend bool operator==(const ValidationNodeV2&, const ValidationNodeV2&) = default;
};

struct TableLeafNodeV2 {
  std::vector<TableLeafNodeColumnV2> columns;
  ValidationNodeV2 validationNode;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<TableLeafNodeV2>("TableLeafNodeV2",
        field("columns", &TableLeafNodeV2::columns),
        field("validationNode", &TableLeafNodeV2::validationNode));
  }
  friend bool operator==(const TableLeafNodeV2&, const TableLeafNodeV2&) = default;
};

struct LeafNodeKindV2 : std::variant<data_science::shared::RawLeafNode, TableLeafNodeV2> {
  using variant::variant;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<LeafNodeKindV2>("LeafNodeKindV2",
        newtype_variant("raw", "Raw"), newtype_variant("table", "Table"));
  }
};

struct LeafNodeV2 {
  bool isRequired = false;
  LeafNodeKindV2 kind;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<LeafNodeV2>("LeafNodeV2", field("isRequired", &LeafNodeV2::isRequired),
                              field("kind", &LeafNodeV2::kind));
  }
  friend bool operator==(const LeafNodeV2&, const LeafNodeV2&) = default;
};

struct SqliteComputationNode {
  std::string staticContentSpecificationId;
  std::string sqliteSpecificationId;
  std::string statement;
  std::vector<data_science::shared::TableMapping> dependencies;
  bool enableLogsOnError = false;
  bool enableLogsOnSuccess = false;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using S = SqliteComputationNode;
    return record<S>("SqliteComputationNode",
        field("staticContentSpecificationId", &S::staticContentSpecificationId),
        field("sqliteSpecificationId", &S::sqliteSpecificationId),
        field("statement", &S::statement),
        field("dependencies", &S::dependencies),
        field("enableLogsOnError", &S::enableLogsOnError),
        field("enableLogsOnSuccess", &S::enableLogsOnSuccess));
  }
  friend bool operator==(const SqliteComputationNode&, const SqliteComputationNode&) = default;
};

struct PostComputationNode {
  std::string specificationId;
  std::string dependency;
  bool useMockBackend = false;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using S = PostComputationNode;
    return record<S>("PostComputationNode",
        field("specificationId", &S::specificationId),
        field("dependency", &S::dependency),
        field("useMockBackend", &S::useMockBackend));
  }
  friend bool operator==(const PostComputationNode&, const PostComputationNode&) = default;
};

}  // namespace kvl::data_science::v4::shared

namespace kvl::data_science::v6::shared {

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

}  // namespace kvl::data_science::v6::shared
