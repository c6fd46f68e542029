// The compute record of media insights compute version 2 (stored under the
// tag "v2").
#pragma once

#include "kvl/media/records/compute_record.hpp"

namespace kvl::media_insights::v2 {

struct ComputeV2Traits {
  static constexpr const char* name = "MediaInsightsComputeV2";
  static constexpr bool has_data_partners = true;
};
using MediaInsightsComputeV2 = media::records::ComputeRecord<ComputeV2Traits>;

}  // namespace kvl::media_insights::v2
