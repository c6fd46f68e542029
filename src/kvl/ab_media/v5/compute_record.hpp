// The compute record of audience builder compute version 5 (stored under the
// tag "v5").
#pragma once

#include "kvl/ab_media/compute/compute_record.hpp"

namespace kvl::ab_media::v5 {

struct ComputeV5Traits {
  static constexpr const char* name = "AbMediaComputeV5";
};
using AbMediaComputeV5 = compute::AbMediaComputeRecord<ComputeV5Traits>;

}  // namespace kvl::ab_media::v5
