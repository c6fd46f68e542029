// The compute record of audience builder compute version 6 (stored under the
// tag "v6").
#pragma once

#include "kvl/ab_media/compute/compute_record.hpp"

namespace kvl::ab_media::v6 {

struct ComputeV6Traits {
  static constexpr const char* name = "AbMediaComputeV6";
};
using AbMediaComputeV6 = compute::AbMediaComputeRecord<ComputeV6Traits>;

}  // namespace kvl::ab_media::v6
