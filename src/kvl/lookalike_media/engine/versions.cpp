// The traits of the lookalike compute versions 0 to 3, the one place where
// they differ.
#include <iterator>

#include "kvl/lookalike_media/engine/computations.hpp"
#include "kvl/lookalike_media/data_room/vud.hpp"

namespace kvl::lookalike_media::engine {
namespace {

FixedSlot kFixed[data_room::Versions::count];

constexpr VersionTraits kTraits[] = {
    {.resources = "lookalike_media/compute/v0/",
     .package_mount = "zv_media_vud-0.3.0.tar.gz",
     .room_configuration = false,
     .debug_and_evaluation = false,
     .rate_limited_activated_audiences = true,
     .computations = kComputationsV0,
     .fixed = &kFixed[0],
     .multiple_matching_ids = false},
    {.resources = "lookalike_media/compute/v1/",
     .package_mount = "zv_media_vud.tar.gz",
     .room_configuration = true,
     .debug_and_evaluation = true,
     .rate_limited_activated_audiences = true,
     .computations = kComputations,
     .fixed = &kFixed[1]},
    {.resources = "lookalike_media/compute/v2/",
     .package_mount = "zv_media_vud.tar.gz",
     .room_configuration = true,
     .debug_and_evaluation = true,
     .rate_limited_activated_audiences = false,
     .computations = kComputations,
     .fixed = &kFixed[2]},
    {.resources = "lookalike_media/compute/v3/",
     .package_mount = "zv_media_vud.tar.gz",
     .room_configuration = true,
     .debug_and_evaluation = true,
     .rate_limited_activated_audiences = false,
     .computations = kComputations,
     .fixed = &kFixed[3],
     .noisy_outputs = true},
};
static_assert(std::size(kTraits) == data_room::Versions::count, "one row per compute version");
static_assert(media::rows_have_their_own_slots(kTraits, kFixed), "each version keeps its fixed parts in its own slot");

}  // namespace

const VersionTraits& version_traits(unsigned version) {
  return media::version_row(kTraits, version, "lookalike compute");
}

}  // namespace kvl::lookalike_media::engine
