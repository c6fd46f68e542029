// The stored compute records and the creation records of a version-3
// lookalike room's compute, versions 0 to 3.
//
// Versions 1, 2 and 3 share one JSON form (same keys, order, required keys
// and defaults); they differ only in the record name of their messages, so
// they are one template over the version number. Version 0 lacks the debug
// switch and the model evaluation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kvl/format_types/format_types.hpp"
#include "kvl/json/json.hpp"
#include "kvl/media/records/enclave_specification.hpp"
#include "kvl/lookalike_media/v3/compute/v1/model_evaluation.hpp"

namespace kvl::lookalike_media::v3::compute {

using media::records::EnclaveSpecificationV0;

// Publication rate limit when the creation input gives none: seven days,
// ten publications per window.
inline constexpr std::uint32_t kDefaultRateLimitWindowSeconds = 604800;
inline constexpr std::uint32_t kDefaultRateLimitNumPerWindow = 10;

namespace records {

constexpr const char* stored_name(int version) {
  switch (version) {
    case 1: return "LookalikeMediaVudComputeV1";
    case 2: return "LookalikeMediaVudComputeV2";
    default: return "LookalikeMediaVudComputeV3";
  }
}
constexpr const char* creation_name(int version) {
  switch (version) {
    case 1: return "CreateLookalikeMediaVudComputeV1";
    case 2: return "CreateLookalikeMediaVudComputeV2";
    default: return "CreateLookalikeMediaVudComputeV3";
  }
}

// Stored compute of versions 1 to 3 (17 fields).
template <int Version>
struct StoredCompute {
  std::string id;
  std::string name;
  std::string main_publisher_email;
  std::string main_advertiser_email;
  std::vector<std::string> publisher_emails;
  std::vector<std::string> advertiser_emails;
  std::vector<std::string> observer_emails;
  std::vector<std::string> agency_emails;
  bool enable_debug_mode = false;
  format_types::v0::FormatType matching_id_format{};
  std::optional<format_types::v0::HashingAlgorithm> hash_matching_id_with;
  std::optional<media::records::ModelEvaluationConfig> model_evaluation;
  std::string authentication_root_certificate_pem;
  EnclaveSpecificationV0 driver_enclave_specification;
  EnclaveSpecificationV0 python_enclave_specification;
  std::uint32_t rate_limit_publish_data_window_seconds = kDefaultRateLimitWindowSeconds;
  std::uint32_t rate_limit_publish_data_num_per_window = kDefaultRateLimitNumPerWindow;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using S = StoredCompute;
    return record<S>(stored_name(Version), field("id", &S::id), field("name", &S::name),
                     field("mainPublisherEmail", &S::main_publisher_email),
                     field("mainAdvertiserEmail", &S::main_advertiser_email),
                     field("publisherEmails", &S::publisher_emails), field("advertiserEmails", &S::advertiser_emails),
                     field("observerEmails", &S::observer_emails), field("agencyEmails", &S::agency_emails),
                     field("enableDebugMode", &S::enable_debug_mode),
                     field("matchingIdFormat", &S::matching_id_format),
                     field("hashMatchingIdWith", &S::hash_matching_id_with),
                     field("modelEvaluation", &S::model_evaluation),
                     field("authenticationRootCertificatePem", &S::authentication_root_certificate_pem),
                     field("driverEnclaveSpecification", &S::driver_enclave_specification),
                     field("pythonEnclaveSpecification", &S::python_enclave_specification),
                     field("rateLimitPublishDataWindowSeconds", &S::rate_limit_publish_data_window_seconds, defaulted),
                     field("rateLimitPublishDataNumPerWindow", &S::rate_limit_publish_data_num_per_window, defaulted));
  }
};

// Creation record of versions 1 to 3 (20 fields).
template <int Version>
struct CreationRecord {
  static constexpr int kVersion = Version;
  std::string id;
  std::string name;
  std::string main_publisher_email;
  std::string main_advertiser_email;
  std::vector<std::string> publisher_emails;
  std::vector<std::string> advertiser_emails;
  std::vector<std::string> observer_emails;
  std::vector<std::string> agency_emails;
  bool enable_audit_log_retrieval = false;
  bool enable_dev_computations = false;
  std::optional<bool> enable_rate_limiting_on_publish_dataset;
  std::optional<std::uint32_t> rate_limit_publish_data_window_seconds;
  std::optional<std::uint32_t> rate_limit_publish_data_num_per_window;
  std::string authentication_root_certificate_pem;
  EnclaveSpecificationV0 driver_enclave_specification;
  EnclaveSpecificationV0 python_enclave_specification;
  format_types::v0::FormatType matching_id_format{};
  std::optional<format_types::v0::HashingAlgorithm> hash_matching_id_with;
  bool enable_debug_mode = false;
  std::optional<media::records::ModelEvaluationConfig> model_evaluation;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using S = CreationRecord;
    return record<S>(
        creation_name(Version), field("id", &S::id), field("name", &S::name),
        field("mainPublisherEmail", &S::main_publisher_email), field("mainAdvertiserEmail", &S::main_advertiser_email),
        field("publisherEmails", &S::publisher_emails), field("advertiserEmails", &S::advertiser_emails),
        field("observerEmails", &S::observer_emails), field("agencyEmails", &S::agency_emails),
        field("enableAuditLogRetrieval", &S::enable_audit_log_retrieval),
        field("enableDevComputations", &S::enable_dev_computations), field("enableDebugMode", &S::enable_debug_mode),
        field("modelEvaluation", &S::model_evaluation, defaulted),
        field("enableRateLimitingOnPublishDataset", &S::enable_rate_limiting_on_publish_dataset),
        field("rateLimitPublishDataWindowSeconds", &S::rate_limit_publish_data_window_seconds),
        field("rateLimitPublishDataNumPerWindow", &S::rate_limit_publish_data_num_per_window),
        field("authenticationRootCertificatePem", &S::authentication_root_certificate_pem),
        field("driverEnclaveSpecification", &S::driver_enclave_specification),
        field("pythonEnclaveSpecification", &S::python_enclave_specification),
        field("matchingIdFormat", &S::matching_id_format), field("hashMatchingIdWith", &S::hash_matching_id_with));
  }
};

}  // namespace records

namespace v0 {

// Stored compute of version 0 (15 fields).
struct LookalikeMediaVudComputeV0 {
  std::string id;
  std::string name;
  std::string main_publisher_email;
  std::string main_advertiser_email;
  std::vector<std::string> publisher_emails;
  std::vector<std::string> advertiser_emails;
  std::vector<std::string> observer_emails;
  std::vector<std::string> agency_emails;
  format_types::v0::FormatType matching_id_format{};
  std::optional<format_types::v0::HashingAlgorithm> hash_matching_id_with;
  std::string authentication_root_certificate_pem;
  EnclaveSpecificationV0 driver_enclave_specification;
  EnclaveSpecificationV0 python_enclave_specification;
  std::uint32_t rate_limit_publish_data_window_seconds = kDefaultRateLimitWindowSeconds;
  std::uint32_t rate_limit_publish_data_num_per_window = kDefaultRateLimitNumPerWindow;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using S = LookalikeMediaVudComputeV0;
    return record<S>("LookalikeMediaVudComputeV0", field("id", &S::id), field("name", &S::name),
                     field("mainPublisherEmail", &S::main_publisher_email),
                     field("mainAdvertiserEmail", &S::main_advertiser_email),
                     field("publisherEmails", &S::publisher_emails), field("advertiserEmails", &S::advertiser_emails),
                     field("observerEmails", &S::observer_emails), field("agencyEmails", &S::agency_emails),
                     field("matchingIdFormat", &S::matching_id_format),
                     field("hashMatchingIdWith", &S::hash_matching_id_with),
                     field("authenticationRootCertificatePem", &S::authentication_root_certificate_pem),
                     field("driverEnclaveSpecification", &S::driver_enclave_specification),
                     field("pythonEnclaveSpecification", &S::python_enclave_specification),
                     field("rateLimitPublishDataWindowSeconds", &S::rate_limit_publish_data_window_seconds, defaulted),
                     field("rateLimitPublishDataNumPerWindow", &S::rate_limit_publish_data_num_per_window, defaulted));
  }
};

// Creation record of version 0 (18 fields).
struct CreateLookalikeMediaVudComputeV0 {
  static constexpr int kVersion = 0;
  std::string id;
  std::string name;
  std::string main_publisher_email;
  std::string main_advertiser_email;
  std::vector<std::string> publisher_emails;
  std::vector<std::string> advertiser_emails;
  std::vector<std::string> observer_emails;
  std::vector<std::string> agency_emails;
  bool enable_audit_log_retrieval = false;
  bool enable_dev_computations = false;
  std::optional<bool> enable_rate_limiting_on_publish_dataset;
  std::optional<std::uint32_t> rate_limit_publish_data_window_seconds;
  std::optional<std::uint32_t> rate_limit_publish_data_num_per_window;
  std::string authentication_root_certificate_pem;
  EnclaveSpecificationV0 driver_enclave_specification;
  EnclaveSpecificationV0 python_enclave_specification;
  format_types::v0::FormatType matching_id_format{};
  std::optional<format_types::v0::HashingAlgorithm> hash_matching_id_with;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using S = CreateLookalikeMediaVudComputeV0;
    return record<S>(
        "CreateLookalikeMediaVudComputeV0", field("id", &S::id), field("name", &S::name),
        field("mainPublisherEmail", &S::main_publisher_email), field("mainAdvertiserEmail", &S::main_advertiser_email),
        field("publisherEmails", &S::publisher_emails), field("advertiserEmails", &S::advertiser_emails),
        field("observerEmails", &S::observer_emails), field("agencyEmails", &S::agency_emails),
        field("enableAuditLogRetrieval", &S::enable_audit_log_retrieval),
        field("enableDevComputations", &S::enable_dev_computations),
        field("enableRateLimitingOnPublishDataset", &S::enable_rate_limiting_on_publish_dataset),
        field("rateLimitPublishDataWindowSeconds", &S::rate_limit_publish_data_window_seconds),
        field("rateLimitPublishDataNumPerWindow", &S::rate_limit_publish_data_num_per_window),
        field("authenticationRootCertificatePem", &S::authentication_root_certificate_pem),
        field("driverEnclaveSpecification", &S::driver_enclave_specification),
        field("pythonEnclaveSpecification", &S::python_enclave_specification),
        field("matchingIdFormat", &S::matching_id_format), field("hashMatchingIdWith", &S::hash_matching_id_with));
  }
};

}  // namespace v0

namespace v1 {
using LookalikeMediaVudComputeV1 = records::StoredCompute<1>;
using CreateLookalikeMediaVudComputeV1 = records::CreationRecord<1>;
}  // namespace v1
namespace v2 {
using LookalikeMediaVudComputeV2 = records::StoredCompute<2>;
using CreateLookalikeMediaVudComputeV2 = records::CreationRecord<2>;
}  // namespace v2
namespace v3 {
using LookalikeMediaVudComputeV3 = records::StoredCompute<3>;
using CreateLookalikeMediaVudComputeV3 = records::CreationRecord<3>;
}  // namespace v3

}  // namespace kvl::lookalike_media::v3::compute
