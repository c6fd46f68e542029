// The flat legacy lookalike rooms "v0", "v1" and "v2": one record of 19
// fields per room, the same fields in every version (the room's id, name and
// participants, six switches, and its certificate, enclaves and matching-id
// format and hashing). Outside their compiler only the matching-id format
// and hashing are read (the room queries).
#pragma once

#include <tuple>

#include "kvl/json/json.hpp"
#include "kvl/media/records/enclave_setup.hpp"
#include "kvl/media/records/participants.hpp"
#include "kvl/versioned/range.hpp"

namespace kvl::lookalike_media::legacy {

// The fields of every flat room.
struct LegacyRoomFields : media::records::RoomParticipants, media::records::EnclaveSetup {
  bool enableDownloadByPublisher = false;
  bool enableDownloadByAdvertiser = false;
  bool enableDownloadByAgency = false;
  bool enableOverlapInsights = false;
  bool enableAuditLogRetrieval = false;
  bool enableDevComputations = false;
};

// The flat room of version `Version`, "LookalikeMediaDataRoomVN" in reading
// errors.
template <unsigned Version>
struct LegacyRoom : LegacyRoomFields {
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
                                  field("enableDevComputations", &S::enableDevComputations)),
                       media::records::EnclaveSetup::fields<S>()));
  }
};

}  // namespace kvl::lookalike_media::legacy

// Read and written by the steps made in compiler.cpp.
KVL_JSON_STEPS_ELSEWHERE(kvl::lookalike_media::legacy::LegacyRoom<0>);
KVL_JSON_STEPS_ELSEWHERE(kvl::lookalike_media::legacy::LegacyRoom<1>);
KVL_JSON_STEPS_ELSEWHERE(kvl::lookalike_media::legacy::LegacyRoom<2>);
