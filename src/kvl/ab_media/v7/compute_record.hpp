// The compute record of audience builder compute version 7 (stored under the
// tag "v7").
#pragma once

#include "kvl/media/records/compute_record.hpp"

namespace kvl::ab_media::v7 {

struct ComputeV7Traits {
  static constexpr const char* name = "AbMediaComputeV7";
  static constexpr bool has_data_partners = true;
};
using AbMediaComputeV7 = media::records::ComputeRecord<ComputeV7Traits>;

}  // namespace kvl::ab_media::v7
