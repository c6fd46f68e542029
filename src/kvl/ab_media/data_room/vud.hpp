// The stored audience builder room: {"v0":{"features":[...],"consumes":{...},
// "compute":{"vN":{...}}}}. The room's feature switches and consumer
// requirements are version-free; the compute record carries a version tag
// ("v0" to "v7") and is read leniently: a value that does not read as a
// known compute becomes Unknown, keeps nothing of the value, is written back
// as null and is refused where it is used (compile, upgrade).
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "kvl/ab_media/v0/compute_record.hpp"
#include "kvl/ab_media/v1/compute_record.hpp"
#include "kvl/ab_media/v2/compute_record.hpp"
#include "kvl/ab_media/v3/compute_record.hpp"
#include "kvl/ab_media/v4/compute_record.hpp"
#include "kvl/ab_media/v5/compute_record.hpp"
#include "kvl/ab_media/v6/compute_record.hpp"
#include "kvl/ab_media/v7/compute_record.hpp"
#include "kvl/json/json.hpp"
#include "kvl/media/records/consumer_requirements.hpp"

namespace kvl::ab_media::data_room {


// A known compute, externally tagged by its version: alternative N is
// version N.
struct AbMediaCompute
    : std::variant<v0::AbMediaComputeV0, v1::AbMediaComputeV1, v2::AbMediaComputeV2, v3::AbMediaComputeV3,
                   v4::AbMediaComputeV4, v5::AbMediaComputeV5, v6::AbMediaComputeV6, v7::AbMediaComputeV7> {
  using variant::variant;
  static constexpr std::size_t kLatest = 7;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<AbMediaCompute>(
        "AbMediaCompute", newtype_variant("v0", "V0"), newtype_variant("v1", "V1"), newtype_variant("v2", "V2"),
        newtype_variant("v3", "V3"), newtype_variant("v4", "V4"), newtype_variant("v5", "V5"),
        newtype_variant("v6", "V6"), newtype_variant("v7", "V7"));
  }
};

// A known compute or Unknown. Reading never fails on the value's shape
// (only on text that is not JSON at all, or nests too deep).
struct AbMediaComputeOrUnknown : std::variant<AbMediaCompute, kvl::json::Ignored> {
  using variant::variant;

  static AbMediaComputeOrUnknown unknown() { return AbMediaComputeOrUnknown(std::in_place_index<1>); }
  // The known compute, or nullptr when unknown.
  const AbMediaCompute* known() const noexcept { return std::get_if<0>(this); }
  AbMediaCompute* known() noexcept { return std::get_if<0>(this); }

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return untagged<AbMediaComputeOrUnknown>("AbMediaComputeOrUnknown", newtype_variant("", "Known"),
                                             newtype_variant("", "Unknown"));
  }
};

struct AbMediaVudInner {
  // The room's switches in the order its creation produced them; repeated
  // entries stay.
  std::vector<std::string> features;
  media::records::ConsumerRequirements consumes;
  AbMediaComputeOrUnknown compute;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<AbMediaVudInner>("AbMediaVudInner", field("features", &AbMediaVudInner::features),
                                   field("consumes", &AbMediaVudInner::consumes),
                                   field("compute", &AbMediaVudInner::compute));
  }
};

// The room envelope; its only variant is "v0".
struct AbMediaVud : std::variant<AbMediaVudInner> {
  using variant::variant;

  const AbMediaVudInner& inner() const { return std::get<0>(*this); }
  AbMediaVudInner& inner() { return std::get<0>(*this); }

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<AbMediaVud>("AbMediaVud", newtype_variant("v0", "V0"));
  }
};

}  // namespace kvl::ab_media::data_room
