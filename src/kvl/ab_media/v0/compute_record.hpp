// The compute record of audience builder compute version 0 (stored under the
// tag "v0").
#pragma once

#include "kvl/ab_media/compute/compute_record.hpp"

namespace kvl::ab_media::v0 {

struct ComputeV0Traits {
  static constexpr const char* name = "AbMediaComputeV0";
};
using AbMediaComputeV0 = compute::AbMediaComputeRecord<ComputeV0Traits>;

}  // namespace kvl::ab_media::v0
