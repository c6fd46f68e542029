// The compute record of audience builder compute version 4 (stored under the
// tag "v4").
#pragma once

#include "kvl/ab_media/compute/compute_record.hpp"

namespace kvl::ab_media::v4 {

struct ComputeV4Traits {
  static constexpr const char* name = "AbMediaComputeV4";
};
using AbMediaComputeV4 = compute::AbMediaComputeRecord<ComputeV4Traits>;

}  // namespace kvl::ab_media::v4
