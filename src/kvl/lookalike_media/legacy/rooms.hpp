// The flat legacy lookalike rooms "v0", "v1" and "v2": one record of 19
// fields per room, the same fields in every version. Outside their compiler
// only the matching-id format and hashing are read (the room queries).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kvl/format_types/format_types.hpp"
#include "kvl/json/json.hpp"
#include "kvl/media/records/enclave_specification.hpp"
#include "kvl/versioned/range.hpp"

namespace kvl::lookalike_media::legacy {

template <unsigned Version>
struct LegacyRoom {
  std::string id;
  std::string name;
  std::string main_publisher_email;
  std::string main_advertiser_email;
  std::vector<std::string> publisher_emails;
  std::vector<std::string> advertiser_emails;
  std::vector<std::string> observer_emails;
  std::vector<std::string> agency_emails;
  bool enable_download_by_publisher = false;
  bool enable_download_by_advertiser = false;
  bool enable_download_by_agency = false;
  bool enable_overlap_insights = false;
  bool enable_audit_log_retrieval = false;
  bool enable_dev_computations = false;
  std::string authentication_root_certificate_pem;
  media::records::EnclaveSpecificationV0 driver_enclave_specification;
  media::records::EnclaveSpecificationV0 python_enclave_specification;
  format_types::v0::FormatType matching_id_format{};
  std::optional<format_types::v0::HashingAlgorithm> hash_matching_id_with;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using S = LegacyRoom;
    return record<S>(versioned::Name<"LookalikeMediaDataRoomV", Version>::value, field("id", &S::id), field("name", &S::name),
                     field("mainPublisherEmail", &S::main_publisher_email),
                     field("mainAdvertiserEmail", &S::main_advertiser_email),
                     field("publisherEmails", &S::publisher_emails), field("advertiserEmails", &S::advertiser_emails),
                     field("observerEmails", &S::observer_emails), field("agencyEmails", &S::agency_emails),
                     field("enableDownloadByPublisher", &S::enable_download_by_publisher),
                     field("enableDownloadByAdvertiser", &S::enable_download_by_advertiser),
                     field("enableDownloadByAgency", &S::enable_download_by_agency),
                     field("enableOverlapInsights", &S::enable_overlap_insights),
                     field("enableAuditLogRetrieval", &S::enable_audit_log_retrieval),
                     field("enableDevComputations", &S::enable_dev_computations),
                     field("authenticationRootCertificatePem", &S::authentication_root_certificate_pem),
                     field("driverEnclaveSpecification", &S::driver_enclave_specification),
                     field("pythonEnclaveSpecification", &S::python_enclave_specification),
                     field("matchingIdFormat", &S::matching_id_format),
                     field("hashMatchingIdWith", &S::hash_matching_id_with));
  }
};

}  // namespace kvl::lookalike_media::legacy
