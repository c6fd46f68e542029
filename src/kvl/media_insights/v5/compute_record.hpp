// The compute record of media insights compute version 5 (stored under the
// tag "v5").
#pragma once

#include "kvl/media/records/compute_record.hpp"

namespace kvl::media_insights::v5 {

struct ComputeV5Traits {
  static constexpr const char* name = "MediaInsightsComputeV5";
  static constexpr bool has_data_partners = true;
};
using MediaInsightsComputeV5 = media::records::ComputeRecord<ComputeV5Traits>;

}  // namespace kvl::media_insights::v5
