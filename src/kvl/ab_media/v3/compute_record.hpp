// The compute record of audience builder compute version 3 (stored under the
// tag "v3").
#pragma once

#include "kvl/media/records/compute_record.hpp"

namespace kvl::ab_media::v3 {

struct ComputeV3Traits {
  static constexpr const char* name = "AbMediaComputeV3";
  static constexpr bool has_data_partners = true;
};
using AbMediaComputeV3 = media::records::ComputeRecord<ComputeV3Traits>;

}  // namespace kvl::ab_media::v3
