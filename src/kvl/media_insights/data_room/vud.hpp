// The stored media insights room: {"v0":{"features":[...],"consumes":{...},
// "compute":{"vN":{...}}}}. The room's feature switches and consumer
// requirements are version-free; the compute record carries a version tag
// ("v0" to "v5") and is read leniently: a value that does not read as a
// known compute becomes Unknown, keeps nothing of the value, is written back
// as null and is refused where it is used (compile, upgrade).
#pragma once

#include "kvl/media/family.hpp"
#include "kvl/media/records/compute_record.hpp"
#include "kvl/media/records/consumer_requirements.hpp"
#include "kvl/versioned/range.hpp"

namespace kvl::media_insights::data_room {

// The compute versions: "v0" to "v5".
using Versions = versioned::Range<0, 5>;

// The facts of the compute record of version N: its name in reading errors,
// and whether it has "dataPartnerEmails" (versions 2 and later).
template <unsigned N>
struct ComputeFacts {
  static constexpr const char* name = versioned::Name<"MediaInsightsComputeV", N>::value;
  static constexpr bool has_data_partners = N >= 2;
};
template <unsigned N>
using MediaInsightsComputeOf = media::records::ComputeRecord<ComputeFacts<N>>;

// A known compute, externally tagged by its version: alternative N is
// version N.
struct MediaInsightsCompute : media::ComputeEnvelope<MediaInsightsCompute, Versions, MediaInsightsComputeOf> {
  using ComputeEnvelope::ComputeEnvelope;
  static constexpr auto kvl_json() { return json_form("MediaInsightsCompute"); }
};

struct MediaInsightsComputeOrUnknown : media::ComputeOrUnknown<MediaInsightsComputeOrUnknown, MediaInsightsCompute> {
  using ComputeOrUnknown::ComputeOrUnknown;
  static constexpr auto kvl_json() { return json_form("MediaInsightsComputeOrUnknown"); }
};

struct MediaInsightsVudInner
    : media::RoomBody<MediaInsightsVudInner, media::records::ConsumerRequirements, MediaInsightsComputeOrUnknown> {
  static constexpr auto kvl_json() { return json_form("MediaInsightsVudInner"); }
};

struct MediaInsightsVud : media::StoredRoom<MediaInsightsVud, MediaInsightsVudInner> {
  using StoredRoom::StoredRoom;
  static constexpr auto kvl_json() { return json_form("MediaInsightsVud"); }
};

}  // namespace kvl::media_insights::data_room

// Read and written by the steps made in data_room.cpp.
KVL_JSON_STEPS_ELSEWHERE(kvl::media_insights::data_room::MediaInsightsCompute);
KVL_JSON_STEPS_ELSEWHERE(kvl::media_insights::data_room::MediaInsightsComputeOrUnknown);
KVL_JSON_STEPS_ELSEWHERE(kvl::media_insights::data_room::MediaInsightsVudInner);
KVL_JSON_STEPS_ELSEWHERE(kvl::media_insights::data_room::MediaInsightsVud);
