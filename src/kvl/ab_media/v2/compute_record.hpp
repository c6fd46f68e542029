// The compute record of audience builder compute version 2 (stored under the
// tag "v2").
#pragma once

#include "kvl/media/records/compute_record.hpp"

namespace kvl::ab_media::v2 {

struct ComputeV2Traits {
  static constexpr const char* name = "AbMediaComputeV2";
  static constexpr bool has_data_partners = true;
};
using AbMediaComputeV2 = media::records::ComputeRecord<ComputeV2Traits>;

}  // namespace kvl::ab_media::v2
