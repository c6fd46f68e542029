#include "kvl/ab_media/v4/ab_media.hpp"

#include "kvl/validation/v9/validation.hpp"

namespace kvl::ab_media::v4 {

// Validation v9; no "FIXED_VALIDATION_DROP_DUPLICATES_BUG_PANDAS"; an absent
// "enableAdvertiserAudienceDownload" turns the download on.
const compiler::VersionTraits kTraits{
    .tag = "v4",
    .resources = "ab_media/v4/",
    .add_nodes_for_validation = &validation::v9::add_nodes_for_validation,
    .feature_candidates = 15,
    .advertiser_audience_download_by_default = true,
};

}  // namespace kvl::ab_media::v4
