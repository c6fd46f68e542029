// The compute record of audience builder compute version 1 (stored under the
// tag "v1").
#pragma once

#include "kvl/ab_media/compute/compute_record.hpp"

namespace kvl::ab_media::v1 {

struct ComputeV1Traits {
  static constexpr const char* name = "AbMediaComputeV1";
};
using AbMediaComputeV1 = compute::AbMediaComputeRecord<ComputeV1Traits>;

}  // namespace kvl::ab_media::v1
