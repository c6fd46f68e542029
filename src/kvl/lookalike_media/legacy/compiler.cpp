#include "kvl/lookalike_media/legacy/compiler.hpp"

#include <iterator>
#include <vector>

#include "kvl/lookalike_media/engine/computations.hpp"
#include "kvl/lookalike_media/engine/context.hpp"
#include "kvl/lookalike_media/data_room/vud.hpp"

namespace kvl::lookalike_media::legacy {
namespace {

using engine::Computation;
using engine::kComputationsV0;

// Versions 0 and 1 ingest the audiences with the matching: the three
// computations that read them mount "ingest_matching_info".
constexpr Computation kMatchingInfoRows[] = {
    {"overlap_basic", {"ingest_matching_info", "compute_relevant_users"}, true, false},
    {"consentless_overlap_insights",
     {"compute_relevant_users", "ingest_matching_info", "ingest_demographics", "ingest_segments"}, true, false},
    {"score_users",
     {"ingest_demographics", "ingest_segments", "ingest_embeddings", "compute_relevant_users", "ingest_matching_info",
      "overlap_basic"},
     true, true},
};
constexpr auto kMatchingInfoComputations = engine::with_rows(kComputationsV0, kMatchingInfoRows);

engine::FixedSlot kFixed[data_room::kWrapperVersion];

// Version 2's graph is compute version 0's; versions 0 and 1 ingest the
// audiences with the matching and refuse repeated audience rows, and
// version 0 leaves the audience sizes to the advertiser and the agency and
// the activated audiences' upload to the advertiser.
constexpr engine::VersionTraits kTraits[] = {
    {.resources = "lookalike_media/legacy/v0/",
     .package_mount = "zv_media_vud-0.1.0.tar.gz",
     .room_configuration = false,
     .debug_and_evaluation = false,
     .rate_limited_activated_audiences = false,
     .computations = kMatchingInfoComputations,
     .fixed = &kFixed[0],
     .rate_limited_leaves = false,
     .separate_audience_ingestion = false,
     .unique_audience_rows = true,
     .audience_sizes_for_all = false,
     .agency_uploads_activated_audiences = false,
     .shared_email = media::compile::SharedEmail::ListOrder},
    {.resources = "lookalike_media/legacy/v1/",
     .package_mount = "zv_media_vud-0.2.0.tar.gz",
     .room_configuration = false,
     .debug_and_evaluation = false,
     .rate_limited_activated_audiences = false,
     .computations = kMatchingInfoComputations,
     .fixed = &kFixed[1],
     .rate_limited_leaves = false,
     .separate_audience_ingestion = false,
     .unique_audience_rows = true,
     .shared_email = media::compile::SharedEmail::ListOrder},
    {.resources = "lookalike_media/legacy/v2/",
     .package_mount = "zv_media_vud-0.3.0.tar.gz",
     .room_configuration = false,
     .debug_and_evaluation = false,
     .rate_limited_activated_audiences = false,
     .computations = kComputationsV0,
     .fixed = &kFixed[2],
     .rate_limited_leaves = false,
     .shared_email = media::compile::SharedEmail::ListOrder},
};
static_assert(std::size(kTraits) == data_room::kWrapperVersion, "one row per flat room version");
static_assert(media::rows_have_their_own_slots(kTraits, kFixed), "each version keeps its fixed parts in its own slot");

// The room's switches that its compiler follows, as features.
engine::Features features_of(const LegacyRoomFields& room) {
  engine::Features features;
  if (room.enableAuditLogRetrieval) features.emplace_back("ENABLE_AUDIT_LOG_RETRIEVAL");
  if (room.enableDevComputations) features.emplace_back("ENABLE_DEV_COMPUTATIONS");
  return features;
}

}  // namespace

const engine::VersionTraits& version_traits(unsigned version) {
  return media::version_row(kTraits, version, "flat lookalike room");
}

::data_room::DataRoom compile_room(unsigned version, const LegacyRoomFields& room) {
  return engine::compile(version_traits(version), engine::ComputeView::of(room), features_of(room));
}

room_encoding::EncodedRoom compile_room_serialized(unsigned version, const LegacyRoomFields& room) {
  return engine::compile_serialized(version_traits(version), engine::ComputeView::of(room), features_of(room));
}

}  // namespace kvl::lookalike_media::legacy

// The JSON reading and writing steps of the records declared in rooms.hpp,
// made once here for every file that reads or writes them.
KVL_JSON_STEPS_HERE(kvl::lookalike_media::legacy::LegacyRoom<0>);
KVL_JSON_STEPS_HERE(kvl::lookalike_media::legacy::LegacyRoom<1>);
KVL_JSON_STEPS_HERE(kvl::lookalike_media::legacy::LegacyRoom<2>);
