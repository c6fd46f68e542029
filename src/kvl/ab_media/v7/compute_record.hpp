// The compute record of audience builder compute version 7 (stored under the
// tag "v7").
#pragma once

#include "kvl/ab_media/compute/compute_record.hpp"

namespace kvl::ab_media::v7 {

struct ComputeV7Traits {
  static constexpr const char* name = "AbMediaComputeV7";
};
using AbMediaComputeV7 = compute::AbMediaComputeRecord<ComputeV7Traits>;

}  // namespace kvl::ab_media::v7
