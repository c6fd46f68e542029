#include "kvl/ab_media/v1/ab_media.hpp"

#include "kvl/ab_media/v0/legacy_validation.hpp"

namespace kvl::ab_media::v1 {

// No Python environment, only the advertiser's table validated (validation
// v7); twelve feature candidates; an absent "enableAdvertiserAudienceDownload"
// turns the download on.
const compiler::VersionTraits kTraits{
    .tag = "v1",
    .resources = "ab_media/v1/",
    .add_nodes_for_validation = &v0::add_audiences_validation,
    .feature_candidates = 12,
    .advertiser_audience_download_by_default = true,
    .python_environment = false,
    .ingestion_report_grant = compiler::IngestionReportGrant::Owner,
};

}  // namespace kvl::ab_media::v1
