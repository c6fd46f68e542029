// The stored media insights room: {"v0":{"features":[...],"consumes":{...},
// "compute":{"vN":{...}}}}. The room's feature switches and consumer
// requirements are version-free; the compute record carries a version tag
// ("v0" to "v5") and is read leniently: a value that does not read as a
// known compute becomes Unknown, keeps nothing of the value, is written back
// as null and is refused where it is used (compile, upgrade).
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "kvl/json/json.hpp"
#include "kvl/media/records/consumer_requirements.hpp"
#include "kvl/media_insights/v0/compute_record.hpp"
#include "kvl/media_insights/v1/compute_record.hpp"
#include "kvl/media_insights/v2/compute_record.hpp"
#include "kvl/media_insights/v3/compute_record.hpp"
#include "kvl/media_insights/v4/compute_record.hpp"
#include "kvl/media_insights/v5/compute_record.hpp"

namespace kvl::media_insights::data_room {

// A known compute, externally tagged by its version: alternative N is
// version N.
struct MediaInsightsCompute
    : std::variant<v0::MediaInsightsComputeV0, v1::MediaInsightsComputeV1, v2::MediaInsightsComputeV2,
                   v3::MediaInsightsComputeV3, v4::MediaInsightsComputeV4, v5::MediaInsightsComputeV5> {
  using variant::variant;
  static constexpr std::size_t kLatest = 5;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<MediaInsightsCompute>(
        "MediaInsightsCompute", newtype_variant("v0", "V0"), newtype_variant("v1", "V1"), newtype_variant("v2", "V2"),
        newtype_variant("v3", "V3"), newtype_variant("v4", "V4"), newtype_variant("v5", "V5"));
  }
};

// A known compute or Unknown. Reading never fails on the value's shape
// (only on text that is not JSON at all).
struct MediaInsightsComputeOrUnknown : std::variant<MediaInsightsCompute, kvl::json::Ignored> {
  using variant::variant;

  static MediaInsightsComputeOrUnknown unknown() { return MediaInsightsComputeOrUnknown(std::in_place_index<1>); }
  // The known compute, or nullptr when unknown.
  const MediaInsightsCompute* known() const noexcept { return std::get_if<0>(this); }
  MediaInsightsCompute* known() noexcept { return std::get_if<0>(this); }

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return untagged<MediaInsightsComputeOrUnknown>("MediaInsightsComputeOrUnknown", newtype_variant("", "Known"),
                                                   newtype_variant("", "Unknown"));
  }
};

struct MediaInsightsVudInner {
  // Upper-case switch names, in the order given; duplicates stay.
  std::vector<std::string> features;
  media::records::ConsumerRequirements consumes;
  MediaInsightsComputeOrUnknown compute;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<MediaInsightsVudInner>("MediaInsightsVudInner", field("features", &MediaInsightsVudInner::features),
                                         field("consumes", &MediaInsightsVudInner::consumes),
                                         field("compute", &MediaInsightsVudInner::compute));
  }
};

// The room envelope; its only variant is "v0".
struct MediaInsightsVud : std::variant<MediaInsightsVudInner> {
  using variant::variant;

  const MediaInsightsVudInner& inner() const { return std::get<0>(*this); }
  MediaInsightsVudInner& inner() { return std::get<0>(*this); }

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<MediaInsightsVud>("MediaInsightsVud", newtype_variant("v0", "V0"));
  }
};

}  // namespace kvl::media_insights::data_room
