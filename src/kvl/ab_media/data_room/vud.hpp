// The stored audience builder room: {"v0":{"features":[...],"consumes":{...},
// "compute":{"vN":{...}}}}. The room's feature switches and consumer
// requirements are version-free; the compute record carries a version tag
// ("v0" to "v7") and is read leniently: a value that does not read as a
// known compute becomes Unknown, keeps nothing of the value, is written back
// as null and is refused where it is used (compile, upgrade).
#pragma once

#include "kvl/media/family.hpp"
#include "kvl/media/records/compute_record.hpp"
#include "kvl/versioned/range.hpp"
#include "kvl/media/records/consumer_requirements.hpp"

namespace kvl::ab_media::data_room {

// The compute versions: "v0" to "v7".
using Versions = versioned::Range<0, 7>;

// The facts of the compute record of version N: its name in reading errors
// ("struct AbMediaComputeV3"); every version has "dataPartnerEmails".
template <unsigned N>
struct ComputeFacts {
  static constexpr const char* name = versioned::Name<"AbMediaComputeV", N>::value;
  static constexpr bool has_data_partners = true;
};
template <unsigned N>
using AbMediaComputeOf = media::records::ComputeRecord<ComputeFacts<N>>;

// A known compute, externally tagged by its version: alternative N is
// version N.
struct AbMediaCompute : media::ComputeEnvelope<AbMediaCompute, Versions, AbMediaComputeOf> {
  using ComputeEnvelope::ComputeEnvelope;
  static constexpr auto kvl_json() { return json_form("AbMediaCompute"); }
};

// A known compute or Unknown. Reading never fails on the value's shape
// (only on text that is not JSON at all, or nests too deep).
struct AbMediaComputeOrUnknown : media::ComputeOrUnknown<AbMediaComputeOrUnknown, AbMediaCompute> {
  using ComputeOrUnknown::ComputeOrUnknown;
  static constexpr auto kvl_json() { return json_form("AbMediaComputeOrUnknown"); }
};

struct AbMediaVudInner
    : media::RoomBody<AbMediaVudInner, media::records::ConsumerRequirements, AbMediaComputeOrUnknown> {
  static constexpr auto kvl_json() { return json_form("AbMediaVudInner"); }
};

struct AbMediaVud : media::StoredRoom<AbMediaVud, AbMediaVudInner> {
  using StoredRoom::StoredRoom;
  static constexpr auto kvl_json() { return json_form("AbMediaVud"); }
};

}  // namespace kvl::ab_media::data_room

// Read and written by the steps made in data_room.cpp.
KVL_JSON_STEPS_ELSEWHERE(kvl::ab_media::data_room::AbMediaCompute);
KVL_JSON_STEPS_ELSEWHERE(kvl::ab_media::data_room::AbMediaComputeOrUnknown);
KVL_JSON_STEPS_ELSEWHERE(kvl::ab_media::data_room::AbMediaVudInner);
KVL_JSON_STEPS_ELSEWHERE(kvl::ab_media::data_room::AbMediaVud);
