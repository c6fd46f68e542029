// The compute record of media insights compute version 4 (stored under the
// tag "v4").
#pragma once

#include "kvl/media/records/compute_record.hpp"

namespace kvl::media_insights::v4 {

struct ComputeV4Traits {
  static constexpr const char* name = "MediaInsightsComputeV4";
  static constexpr bool has_data_partners = true;
};
using MediaInsightsComputeV4 = media::records::ComputeRecord<ComputeV4Traits>;

}  // namespace kvl::media_insights::v4
