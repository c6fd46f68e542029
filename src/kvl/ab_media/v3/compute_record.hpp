// The compute record of audience builder compute version 3 (stored under the
// tag "v3").
#pragma once

#include "kvl/ab_media/compute/compute_record.hpp"

namespace kvl::ab_media::v3 {

struct ComputeV3Traits {
  static constexpr const char* name = "AbMediaComputeV3";
};
using AbMediaComputeV3 = compute::AbMediaComputeRecord<ComputeV3Traits>;

}  // namespace kvl::ab_media::v3
