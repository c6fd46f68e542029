// The compute record of media insights compute version 3 (stored under the
// tag "v3").
#pragma once

#include "kvl/media/records/compute_record.hpp"

namespace kvl::media_insights::v3 {

struct ComputeV3Traits {
  static constexpr const char* name = "MediaInsightsComputeV3";
  static constexpr bool has_data_partners = true;
};
using MediaInsightsComputeV3 = media::records::ComputeRecord<ComputeV3Traits>;

}  // namespace kvl::media_insights::v3
