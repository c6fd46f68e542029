// The compute record of audience builder compute version 1 (stored under the
// tag "v1").
#pragma once

#include "kvl/media/records/compute_record.hpp"

namespace kvl::ab_media::v1 {

struct ComputeV1Traits {
  static constexpr const char* name = "AbMediaComputeV1";
  static constexpr bool has_data_partners = true;
};
using AbMediaComputeV1 = media::records::ComputeRecord<ComputeV1Traits>;

}  // namespace kvl::ab_media::v1
