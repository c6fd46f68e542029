// The compute record of audience builder compute version 5 (stored under the
// tag "v5").
#pragma once

#include "kvl/media/records/compute_record.hpp"

namespace kvl::ab_media::v5 {

struct ComputeV5Traits {
  static constexpr const char* name = "AbMediaComputeV5";
  static constexpr bool has_data_partners = true;
};
using AbMediaComputeV5 = media::records::ComputeRecord<ComputeV5Traits>;

}  // namespace kvl::ab_media::v5
