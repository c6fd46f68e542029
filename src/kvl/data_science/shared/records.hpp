// High-level records of data science rooms that every node model shares:
// participants, enclave specifications and the computation payloads of the
// SQL, S3 sink, synthetic data, scripting and matching kinds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kvl/json/json.hpp"

namespace kvl::data_science::shared {

// ---- participants -------------------------------------------------------

struct DataOwnerPermission {
  std::string nodeId;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<DataOwnerPermission>("DataOwnerPermission",
        field("nodeId", &DataOwnerPermission::nodeId));
  }
  friend bool operator==(const DataOwnerPermission&, const DataOwnerPermission&) = default;
};
struct AnalystPermission {
  std::string nodeId;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<AnalystPermission>("AnalystPermission",
        field("nodeId", &AnalystPermission::nodeId));
  }
  friend bool operator==(const AnalystPermission&, const AnalystPermission&) = default;
};
struct ManagerPermission {
  static constexpr auto kvl_json() { return kvl::json::record<ManagerPermission>("ManagerPermission"); }
  friend bool operator==(const ManagerPermission&, const ManagerPermission&) = default;
};

struct ParticipantPermission : std::variant<DataOwnerPermission, AnalystPermission, ManagerPermission> {
  using variant::variant;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<ParticipantPermission>("ParticipantPermission",
        newtype_variant("dataOwner", "DataOwner"),
        newtype_variant("analyst", "Analyst"),
        newtype_variant("manager", "Manager"));
  }
  friend bool operator==(const ParticipantPermission&, const ParticipantPermission&) = default;
};

struct Participant {
  std::string user;
  std::vector<ParticipantPermission> permissions;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<Participant>("Participant",
        field("user", &Participant::user),
        field("permissions", &Participant::permissions));
  }
  friend bool operator==(const Participant&, const Participant&) = default;
};

// ---- enclave specifications ---------------------------------------------

struct EnclaveSpecification {
  std::string id;
  std::string attestationProtoBase64;
  std::uint32_t workerProtocol = 0;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<EnclaveSpecification>("EnclaveSpecification",
        field("id", &EnclaveSpecification::id),
        field("attestationProtoBase64", &EnclaveSpecification::attestationProtoBase64),
        field("workerProtocol", &EnclaveSpecification::workerProtocol));
  }
  friend bool operator==(const EnclaveSpecification&, const EnclaveSpecification&) = default;
};

// What node compilers read of a declared enclave specification.
struct EnclaveSpecificationContext {
  std::uint32_t worker_protocol = 0;
  friend bool operator==(const EnclaveSpecificationContext&, const EnclaveSpecificationContext&) = default;
};

// ---- S3 sink --------------------------------------------------------------

enum class S3Provider { Aws, Gcs };
constexpr auto kvl_json(kvl::json::type_tag<S3Provider>) {
  using namespace kvl::json;
  return unit_enum<S3Provider>("S3Provider", unit_value("Aws", S3Provider::Aws, "Aws"), unit_value("Gcs", S3Provider::Gcs, "Gcs"));
}

struct S3SinkComputationNode {
  std::string specificationId;
  std::string endpoint;
  std::string region;
  std::string credentialsDependencyId;
  std::string uploadDependencyId;
  S3Provider s3Provider = S3Provider::Aws;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<S3SinkComputationNode>("S3SinkComputationNode",
        field("specificationId", &S3SinkComputationNode::specificationId),
        field("endpoint", &S3SinkComputationNode::endpoint),
        field("region", &S3SinkComputationNode::region, defaulted),
        field("credentialsDependencyId", &S3SinkComputationNode::credentialsDependencyId),
        field("uploadDependencyId", &S3SinkComputationNode::uploadDependencyId),
        field("s3Provider", &S3SinkComputationNode::s3Provider, defaulted));
  }
  friend bool operator==(const S3SinkComputationNode&, const S3SinkComputationNode&) = default;
};

// ---- SQL ------------------------------------------------------------------

struct TableMapping {
  std::string tableName;
  std::string nodeId;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<TableMapping>("TableMapping",
        field("tableName", &TableMapping::tableName),
        field("nodeId", &TableMapping::nodeId));
  }
  friend bool operator==(const TableMapping&, const TableMapping&) = default;
};

struct SqlNodePrivacyFilter {
  std::int64_t minimumRowsCount = 0;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<SqlNodePrivacyFilter>("SqlNodePrivacyFilter",
        field("minimumRowsCount", &SqlNodePrivacyFilter::minimumRowsCount));
  }
  friend bool operator==(const SqlNodePrivacyFilter&, const SqlNodePrivacyFilter&) = default;
};

struct SqlComputationNode {
  std::string specificationId;
  std::string statement;
  std::optional<SqlNodePrivacyFilter> privacyFilter;
  std::vector<TableMapping> dependencies;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<SqlComputationNode>("SqlComputationNode",
        field("specificationId", &SqlComputationNode::specificationId),
        field("statement", &SqlComputationNode::statement),
        field("privacyFilter", &SqlComputationNode::privacyFilter),
        field("dependencies", &SqlComputationNode::dependencies));
  }
  friend bool operator==(const SqlComputationNode&, const SqlComputationNode&) = default;
};

// ---- synthetic data ---------------------------------------------------------

enum class ColumnDataType { Integer, Float, String };
constexpr auto kvl_json(kvl::json::type_tag<ColumnDataType>) {
  using namespace kvl::json;
  return unit_enum<ColumnDataType>("ColumnDataType",
      unit_value("integer", ColumnDataType::Integer, "Integer"),
      unit_value("float", ColumnDataType::Float, "Float"),
      unit_value("string", ColumnDataType::String, "String"));
}

enum class MaskType {
  GenericString,
  GenericNumber,
  Name,
  Address,
  Postcode,
  PhoneNumber,
  SocialSecurityNumber,
  Email,
  Date,
  Timestamp,
  Iban,
};
constexpr auto kvl_json(kvl::json::type_tag<MaskType>) {
  using namespace kvl::json;
  return unit_enum<MaskType>("MaskType",
      unit_value("genericString", MaskType::GenericString, "GenericString"),
      unit_value("genericNumber", MaskType::GenericNumber, "GenericNumber"),
      unit_value("name", MaskType::Name, "Name"),
      unit_value("address", MaskType::Address, "Address"),
      unit_value("postcode", MaskType::Postcode, "Postcode"),
      unit_value("phoneNumber", MaskType::PhoneNumber, "PhoneNumber"),
      unit_value("socialSecurityNumber", MaskType::SocialSecurityNumber, "SocialSecurityNumber"),
      unit_value("email", MaskType::Email, "Email"),
      unit_value("date", MaskType::Date, "Date"),
      unit_value("timestamp", MaskType::Timestamp, "Timestamp"),
      unit_value("iban", MaskType::Iban, "Iban"));
}

struct ColumnDataFormat {
  bool isNullable = false;
  ColumnDataType dataType = ColumnDataType::Integer;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<ColumnDataFormat>("ColumnDataFormat",
        field("isNullable", &ColumnDataFormat::isNullable),
        field("dataType", &ColumnDataFormat::dataType));
  }
  friend bool operator==(const ColumnDataFormat&, const ColumnDataFormat&) = default;
};

struct SyntheticNodeColumn {
  std::int32_t index = 0;
  std::optional<std::string> name;
  bool shouldMaskColumn = false;
  ColumnDataFormat dataFormat;
  MaskType maskType = MaskType::GenericString;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<SyntheticNodeColumn>("SyntheticNodeColumn",
        field("index", &SyntheticNodeColumn::index),
        field("name", &SyntheticNodeColumn::name),
        field("shouldMaskColumn", &SyntheticNodeColumn::shouldMaskColumn),
        field("dataFormat", &SyntheticNodeColumn::dataFormat),
        field("maskType", &SyntheticNodeColumn::maskType));
  }
  friend bool operator==(const SyntheticNodeColumn&, const SyntheticNodeColumn&) = default;
};

struct SyntheticDataComputationNode {
  std::string staticContentSpecificationId;
  std::string synthSpecificationId;
  std::vector<SyntheticNodeColumn> columns;
  std::string dependency;
  bool outputOriginalDataStatistics = false;
  float epsilon = 0.0f;
  bool enableLogsOnError = false;
  bool enableLogsOnSuccess = false;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<SyntheticDataComputationNode>("SyntheticDataComputationNode",
        field("staticContentSpecificationId", &SyntheticDataComputationNode::staticContentSpecificationId),
        field("synthSpecificationId", &SyntheticDataComputationNode::synthSpecificationId),
        field("columns", &SyntheticDataComputationNode::columns),
        field("dependency", &SyntheticDataComputationNode::dependency),
        field("outputOriginalDataStatistics", &SyntheticDataComputationNode::outputOriginalDataStatistics),
        field("epsilon", &SyntheticDataComputationNode::epsilon),
        field("enableLogsOnError", &SyntheticDataComputationNode::enableLogsOnError),
        field("enableLogsOnSuccess", &SyntheticDataComputationNode::enableLogsOnSuccess));
  }
  friend bool operator==(const SyntheticDataComputationNode&, const SyntheticDataComputationNode&) = default;
};

// ---- scripting (node models before version 9) -----------------------------

enum class ScriptingLanguage { Python, R };
constexpr auto kvl_json(kvl::json::type_tag<ScriptingLanguage>) {
  using namespace kvl::json;
  return unit_enum<ScriptingLanguage>("ScriptingLanguage",
      unit_value("python", ScriptingLanguage::Python, "Python"), unit_value("r", ScriptingLanguage::R, "R"));
}

struct Script {
  std::string name;
  std::string content;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<Script>("Script",
        field("name", &Script::name),
        field("content", &Script::content));
  }
  friend bool operator==(const Script&, const Script&) = default;
};

struct ScriptingComputationNode {
  std::string staticContentSpecificationId;
  std::string scriptingSpecificationId;
  ScriptingLanguage scriptingLanguage = ScriptingLanguage::Python;
  std::string output;
  Script mainScript;
  std::vector<Script> additionalScripts;
  std::vector<std::string> dependencies;
  bool enableLogsOnError = false;
  bool enableLogsOnSuccess = false;
  std::optional<std::uint64_t> minimumContainerMemorySize;
  std::optional<float> extraChunkCacheSizeToAvailableMemoryRatio;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<ScriptingComputationNode>("ScriptingComputationNode",
        field("staticContentSpecificationId", &ScriptingComputationNode::staticContentSpecificationId),
        field("scriptingSpecificationId", &ScriptingComputationNode::scriptingSpecificationId),
        field("scriptingLanguage", &ScriptingComputationNode::scriptingLanguage),
        field("output", &ScriptingComputationNode::output),
        field("mainScript", &ScriptingComputationNode::mainScript),
        field("additionalScripts", &ScriptingComputationNode::additionalScripts),
        field("dependencies", &ScriptingComputationNode::dependencies),
        field("enableLogsOnError", &ScriptingComputationNode::enableLogsOnError),
        field("enableLogsOnSuccess", &ScriptingComputationNode::enableLogsOnSuccess),
        field("minimumContainerMemorySize", &ScriptingComputationNode::minimumContainerMemorySize, omit_if_absent),
        field("extraChunkCacheSizeToAvailableMemoryRatio", &ScriptingComputationNode::extraChunkCacheSizeToAvailableMemoryRatio, omit_if_absent));
  }
  friend bool operator==(const ScriptingComputationNode&, const ScriptingComputationNode&) = default;
};

// ---- matching ---------------------------------------------------------------

struct MatchingComputationNode {
  std::string staticContentSpecificationId;
  std::string specificationId;
  std::string output;
  std::vector<std::string> dependencies;
  std::string config;
  bool enableLogsOnError = false;
  bool enableLogsOnSuccess = false;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<MatchingComputationNode>("MatchingComputationNode",
        field("staticContentSpecificationId", &MatchingComputationNode::staticContentSpecificationId),
        field("specificationId", &MatchingComputationNode::specificationId),
        field("output", &MatchingComputationNode::output),
        field("dependencies", &MatchingComputationNode::dependencies),
        field("config", &MatchingComputationNode::config),
        field("enableLogsOnError", &MatchingComputationNode::enableLogsOnError),
        field("enableLogsOnSuccess", &MatchingComputationNode::enableLogsOnSuccess));
  }
  friend bool operator==(const MatchingComputationNode&, const MatchingComputationNode&) = default;
};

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

// Read and written by the steps made in records.cpp.
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::shared::DataOwnerPermission);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::shared::AnalystPermission);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::shared::ManagerPermission);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::shared::ParticipantPermission);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::shared::Participant);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::shared::EnclaveSpecification);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::shared::S3Provider);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::shared::S3SinkComputationNode);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::shared::TableMapping);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::shared::SqlNodePrivacyFilter);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::shared::SqlComputationNode);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::shared::ColumnDataType);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::shared::MaskType);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::shared::ColumnDataFormat);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::shared::SyntheticNodeColumn);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::shared::SyntheticDataComputationNode);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::shared::ScriptingLanguage);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::shared::Script);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::shared::ScriptingComputationNode);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::shared::MatchingComputationNode);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::shared::RawLeafNode);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::shared::EmptyTuple);
