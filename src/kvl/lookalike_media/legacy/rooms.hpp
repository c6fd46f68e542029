// The flat legacy lookalike rooms "v0", "v1" and "v2": one record of 19
// fields per room, the same fields in every version. Outside their compiler
// only the matching-id format and hashing are read (the room queries).
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kvl/format_types/format_types.hpp"
#include "kvl/json/json.hpp"
#include "kvl/media/records/enclave_specification.hpp"
#include "kvl/media/records/participants.hpp"
#include "kvl/versioned/range.hpp"

namespace kvl::lookalike_media::legacy {

template <unsigned Version>
struct LegacyRoom : media::records::RoomParticipants {
  bool enableDownloadByPublisher = false;
  bool enableDownloadByAdvertiser = false;
  bool enableDownloadByAgency = false;
  bool enableOverlapInsights = false;
  bool enableAuditLogRetrieval = false;
  bool enableDevComputations = false;
  std::string authenticationRootCertificatePem;
  media::records::EnclaveSpecificationV0 driverEnclaveSpecification;
  media::records::EnclaveSpecificationV0 pythonEnclaveSpecification;
  format_types::v0::FormatType matchingIdFormat{};
  std::optional<format_types::v0::HashingAlgorithm> hashMatchingIdWith;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using S = LegacyRoom;
    return std::apply(
        [](auto... fields) { return record<S>(versioned::Name<"LookalikeMediaDataRoomV", Version>::value, fields...); },
        std::tuple_cat(media::records::RoomParticipants::fields<S>(),
                       std::tuple(field("enableDownloadByPublisher", &S::enableDownloadByPublisher),
                                  field("enableDownloadByAdvertiser", &S::enableDownloadByAdvertiser),
                                  field("enableDownloadByAgency", &S::enableDownloadByAgency),
                                  field("enableOverlapInsights", &S::enableOverlapInsights),
                                  field("enableAuditLogRetrieval", &S::enableAuditLogRetrieval),
                                  field("enableDevComputations", &S::enableDevComputations),
                                  field("authenticationRootCertificatePem", &S::authenticationRootCertificatePem),
                                  field("driverEnclaveSpecification", &S::driverEnclaveSpecification),
                                  field("pythonEnclaveSpecification", &S::pythonEnclaveSpecification),
                                  field("matchingIdFormat", &S::matchingIdFormat),
                                  field("hashMatchingIdWith", &S::hashMatchingIdWith))));
  }
};

}  // namespace kvl::lookalike_media::legacy

// Read and written by the steps made in compiler.cpp.
KVL_JSON_STEPS_ELSEWHERE(kvl::lookalike_media::legacy::LegacyRoom<0>);
KVL_JSON_STEPS_ELSEWHERE(kvl::lookalike_media::legacy::LegacyRoom<1>);
KVL_JSON_STEPS_ELSEWHERE(kvl::lookalike_media::legacy::LegacyRoom<2>);
