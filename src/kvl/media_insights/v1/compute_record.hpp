// The compute record of media insights compute version 1 (stored under the
// tag "v1").
#pragma once

#include "kvl/media/records/compute_record.hpp"

namespace kvl::media_insights::v1 {

struct ComputeV1Traits {
  static constexpr const char* name = "MediaInsightsComputeV1";
  static constexpr bool has_data_partners = false;
};
using MediaInsightsComputeV1 = media::records::ComputeRecord<ComputeV1Traits>;

}  // namespace kvl::media_insights::v1
