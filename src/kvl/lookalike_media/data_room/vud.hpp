// The stored lookalike media room: a flat room of version "v0" to "v2"
// (legacy/rooms.hpp), or {"v3": {"features": [...], "consumes": {...},
// "compute": {"vN": {...}}}} with a compute of version "v0" to "v3". The
// compute is read leniently: a value that does not read as a known compute
// becomes Unknown, keeps nothing of the value, is written back as null and
// is refused where it is compiled.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "kvl/feature/requirements.hpp"
#include "kvl/json/json.hpp"
#include "kvl/lookalike_media/legacy/rooms.hpp"
#include "kvl/media/family.hpp"
#include "kvl/media/records/compute_record.hpp"
#include "kvl/versioned/range.hpp"
#include "kvl/versioned/versioned.hpp"

namespace kvl::lookalike_media::data_room {

// The compute versions of a "v3" room: "v0" to "v3".
using Versions = versioned::Range<0, 3>;

// The facts of the compute record of version N: its name in reading errors;
// from version 1 on "enableDebugMode" and "modelEvaluation" (version 0 has
// neither); no data partners.
template <unsigned N>
struct ComputeFacts {
  static constexpr const char* name = versioned::Name<"LookalikeMediaVudComputeV", N>::value;
  static constexpr bool has_data_partners = false;
  static constexpr bool has_debug_switch = N >= 1;
  static constexpr bool has_model_evaluation = N >= 1;
};
template <unsigned N>
using LookalikeComputeOf = media::records::ComputeRecord<ComputeFacts<N>>;

// A known compute, externally tagged by its version: alternative N is
// version N.
struct LookalikeMediaVudCompute : media::ComputeEnvelope<LookalikeMediaVudCompute, Versions, LookalikeComputeOf> {
  using ComputeEnvelope::ComputeEnvelope;
  static constexpr auto kvl_json() { return json_form("LookalikeMediaVudCompute"); }
};

// A known compute or Unknown, read whole first: only an object of one key
// that converts to a known compute is one.
struct LookalikeMediaVudComputeOrUnknown
    : media::ComputeOrUnknown<LookalikeMediaVudComputeOrUnknown, LookalikeMediaVudCompute> {
  using ComputeOrUnknown::ComputeOrUnknown;
  static constexpr auto kvl_json() { return json_form_from_value(); }
};

// The body of a "v3" room: the feature list and the consumed-dataset
// requirements fixed at creation, and the versioned compute.
struct LookalikeMediaVudWrapper
    : media::RoomBody<LookalikeMediaVudWrapper, feature::Requirements, LookalikeMediaVudComputeOrUnknown> {
  static constexpr auto kvl_json() { return json_form("LookalikeMediaVudWrapper"); }
};

// The room versions: the flat rooms "v0" to "v2", then "v3".
using RoomVersions = versioned::Range<0, 3>;
inline constexpr unsigned kWrapperVersion = 3;

// The record of room version N: a flat room, or `V3` for "v3".
template <class V3>
struct FlatRoomsThen {
  template <unsigned N>
  using Of = std::conditional_t<N == kWrapperVersion, V3, legacy::LegacyRoom<N>>;
};

struct LookalikeMediaDataRoom
    : versioned::Versioned<LookalikeMediaDataRoom, RoomVersions, FlatRoomsThen<LookalikeMediaVudWrapper>::Of> {
  using Versioned::Versioned;
  static constexpr auto kvl_json() { return json_form("LookalikeMediaDataRoom"); }

  // The body of a "v3" room, or nullptr for a flat room.
  const LookalikeMediaVudWrapper* wrapper() const noexcept { return std::get_if<kWrapperVersion>(this); }
};

}  // namespace kvl::lookalike_media::data_room

// Read and written by the steps made in data_room.cpp.
KVL_JSON_STEPS_ELSEWHERE(kvl::lookalike_media::data_room::LookalikeMediaVudCompute);
KVL_JSON_STEPS_ELSEWHERE(kvl::lookalike_media::data_room::LookalikeMediaVudComputeOrUnknown);
KVL_JSON_STEPS_ELSEWHERE(kvl::lookalike_media::data_room::LookalikeMediaVudWrapper);
KVL_JSON_STEPS_ELSEWHERE(kvl::lookalike_media::data_room::LookalikeMediaDataRoom);
