// The compute record of media insights compute version 0 (stored under the
// tag "v0").
#pragma once

#include "kvl/media/records/compute_record.hpp"

namespace kvl::media_insights::v0 {

struct ComputeV0Traits {
  static constexpr const char* name = "MediaInsightsComputeV0";
  static constexpr bool has_data_partners = false;
};
using MediaInsightsComputeV0 = media::records::ComputeRecord<ComputeV0Traits>;

}  // namespace kvl::media_insights::v0
