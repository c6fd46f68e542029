#include "kvl/ab_media/v2/ab_media.hpp"

#include "kvl/validation/v8/validation.hpp"

namespace kvl::ab_media::v2 {

// Validation v8, with one validation environment per dataset; fourteen
// feature candidates; the data partner is granted the audiences ingestion
// report.
const compiler::VersionTraits kTraits{
    .tag = "v2",
    .resources = "ab_media/v2/",
    .add_nodes_for_validation = &validation::v8::add_nodes_for_validation,
    .feature_candidates = 14,
    .ingestion_report_grant = compiler::IngestionReportGrant::DataPartner,
    .validation_env_per_dataset = true,
};

}  // namespace kvl::ab_media::v2
