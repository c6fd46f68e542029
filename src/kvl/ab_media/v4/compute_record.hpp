// The compute record of audience builder compute version 4 (stored under the
// tag "v4").
#pragma once

#include "kvl/media/records/compute_record.hpp"

namespace kvl::ab_media::v4 {

struct ComputeV4Traits {
  static constexpr const char* name = "AbMediaComputeV4";
  static constexpr bool has_data_partners = true;
};
using AbMediaComputeV4 = media::records::ComputeRecord<ComputeV4Traits>;

}  // namespace kvl::ab_media::v4
