// The compute record of audience builder compute version 6 (stored under the
// tag "v6").
#pragma once

#include "kvl/media/records/compute_record.hpp"

namespace kvl::ab_media::v6 {

struct ComputeV6Traits {
  static constexpr const char* name = "AbMediaComputeV6";
  static constexpr bool has_data_partners = true;
};
using AbMediaComputeV6 = media::records::ComputeRecord<ComputeV6Traits>;

}  // namespace kvl::ab_media::v6
