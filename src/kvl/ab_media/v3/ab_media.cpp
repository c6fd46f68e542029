#include "kvl/ab_media/v3/ab_media.hpp"

#include "kvl/validation/v9/validation.hpp"

namespace kvl::ab_media::v3 {

// Validation v9; fifteen feature candidates; the data partner is granted
// the audiences ingestion report.
const compiler::VersionTraits kTraits{
    .tag = "v3",
    .resources = "ab_media/v3/",
    .add_nodes_for_validation = &validation::v9::add_nodes_for_validation,
    .feature_candidates = 15,
    .ingestion_report_grant = compiler::IngestionReportGrant::DataPartner,
};

}  // namespace kvl::ab_media::v3
