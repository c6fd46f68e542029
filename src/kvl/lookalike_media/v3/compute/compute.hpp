// The versioned compute of a version-3 lookalike room ({"v0": {...}} to
// {"v3": {...}}), its creation counterpart, the holder that keeps a compute
// of a version this compiler does not know as "unknown", and the dispatch of
// a compute to the compiler of its version.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kvl/feature/requirements.hpp"
#include "kvl/json/json.hpp"
#include "kvl/lookalike_media/v3/compute/records.hpp"
#include "kvl/proto/data_room.pb.hpp"

namespace kvl::lookalike_media::v3::compute {

struct LookalikeMediaVudCompute
    : std::variant<v0::LookalikeMediaVudComputeV0, v1::LookalikeMediaVudComputeV1, v2::LookalikeMediaVudComputeV2,
                   v3::LookalikeMediaVudComputeV3> {
  using variant::variant;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<LookalikeMediaVudCompute>("LookalikeMediaVudCompute", newtype_variant("v0", "V0"),
                                                       newtype_variant("v1", "V1"), newtype_variant("v2", "V2"),
                                                       newtype_variant("v3", "V3"));
  }
};

struct CreateLookalikeMediaVudCompute
    : std::variant<v0::CreateLookalikeMediaVudComputeV0, v1::CreateLookalikeMediaVudComputeV1,
                   v2::CreateLookalikeMediaVudComputeV2, v3::CreateLookalikeMediaVudComputeV3> {
  using variant::variant;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<CreateLookalikeMediaVudCompute>(
        "CreateLookalikeMediaVudCompute", newtype_variant("v0", "V0"), newtype_variant("v1", "V1"),
        newtype_variant("v2", "V2"), newtype_variant("v3", "V3"));
  }
};

}  // namespace kvl::lookalike_media::v3::compute

namespace kvl::lookalike_media::v3 {

// A stored compute: known, or unknown (a version key this compiler does not
// know, or a record that does not read). Reading never fails on the shape;
// an unknown compute keeps nothing and is written as null.
struct LookalikeMediaVudComputeOrUnknown {
  std::optional<compute::LookalikeMediaVudCompute> known;

  static constexpr auto kvl_json() { return kvl::json::custom<LookalikeMediaVudComputeOrUnknown>(); }
  static LookalikeMediaVudComputeOrUnknown parse_if_known(const kvl::json::Value& value);
  static LookalikeMediaVudComputeOrUnknown from_json(const kvl::json::Value& value) { return parse_if_known(value); }
  kvl::json::Value to_json() const;
};

}  // namespace kvl::lookalike_media::v3

namespace kvl::lookalike_media::v3::compute {

// Compiles the compute with the compiler of its version; throws
// kvl::error::CompileError (also for an unknown compute).
data_room::DataRoom compile_data_room_compute(const LookalikeMediaVudComputeOrUnknown& compute,
                                              std::vector<std::string> features, feature::Requirements requirements);

}  // namespace kvl::lookalike_media::v3::compute
