// The compute record of audience builder compute version 0 (stored under the
// tag "v0").
#pragma once

#include "kvl/media/records/compute_record.hpp"

namespace kvl::ab_media::v0 {

struct ComputeV0Traits {
  static constexpr const char* name = "AbMediaComputeV0";
  static constexpr bool has_data_partners = true;
};
using AbMediaComputeV0 = media::records::ComputeRecord<ComputeV0Traits>;

}  // namespace kvl::ab_media::v0
