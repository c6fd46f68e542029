#include "kvl/lookalike_media/v3/compute/compute.hpp"

#include "kvl/error/error.hpp"
#include "kvl/lookalike_media/v3/compute/versions.hpp"

namespace kvl::lookalike_media::v3 {

LookalikeMediaVudComputeOrUnknown LookalikeMediaVudComputeOrUnknown::parse_if_known(const kvl::json::Value& value) {
  LookalikeMediaVudComputeOrUnknown result;
  // Only an object with exactly one key can name a version.
  if (!value.is_object() || value.as_object().size() != 1) return result;
  try {
    result.known = kvl::json::from_value<compute::LookalikeMediaVudCompute>(value);
  } catch (const kvl::json::Error&) {
    result.known.reset();
  }
  return result;
}

kvl::json::Value LookalikeMediaVudComputeOrUnknown::to_json() const {
  if (!known) return kvl::json::Value(nullptr);
  return kvl::json::to_value(*known);
}

}  // namespace kvl::lookalike_media::v3

namespace kvl::lookalike_media::v3::compute {

data_room::DataRoom compile_data_room_compute(const LookalikeMediaVudComputeOrUnknown& compute,
                                              std::vector<std::string> features, feature::Requirements requirements) {
  if (!compute.known) {
    throw error::CompileError("Encountered an unknown compute version that is not known to this version of the compiler");
  }
  switch (compute.known->index()) {
    case 0:
      return v0::compile_compute(std::get<0>(*compute.known), features, requirements);
    case 1:
      return v1::compile_compute(std::get<1>(*compute.known), features, requirements);
    case 2:
      return v2::compile_compute(std::get<2>(*compute.known), features, requirements);
    default:
      return v3::compile_compute(std::get<3>(*compute.known), features, requirements);
  }
}

}  // namespace kvl::lookalike_media::v3::compute
