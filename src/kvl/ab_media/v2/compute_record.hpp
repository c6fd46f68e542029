// The compute record of audience builder compute version 2 (stored under the
// tag "v2").
#pragma once

#include "kvl/ab_media/compute/compute_record.hpp"

namespace kvl::ab_media::v2 {

struct ComputeV2Traits {
  static constexpr const char* name = "AbMediaComputeV2";
};
using AbMediaComputeV2 = compute::AbMediaComputeRecord<ComputeV2Traits>;

}  // namespace kvl::ab_media::v2
