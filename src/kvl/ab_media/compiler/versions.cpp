// The traits of compute versions 4 to 7: everything in which their rooms
// differ. A field a version leaves out keeps its default (traits.hpp).
#include "kvl/ab_media/compiler/version.hpp"
#include "kvl/validation/v10/validation.hpp"
#include "kvl/validation/v11/validation.hpp"
#include "kvl/validation/v12/validation.hpp"
#include "kvl/validation/v9/validation.hpp"

namespace kvl::ab_media {

// Validation v9; the creation features stop before
// "FIXED_VALIDATION_DROP_DUPLICATES_BUG_PANDAS", and an absent
// "enableAdvertiserAudienceDownload" turns the download on.
const compiler::VersionTraits v4::kTraits{
    .tag = "v4",
    .resources = "ab_media/v4/",
    .add_nodes_for_validation = &validation::v9::add_nodes_for_validation,
    .feature_candidates = 15,
    .advertiser_audience_download_by_default = true,
};

// Validation v10, whose pipelines drop duplicate rows correctly.
const compiler::VersionTraits v5::kTraits{
    .tag = "v5",
    .resources = "ab_media/v5/",
    .add_nodes_for_validation = &validation::v10::add_nodes_for_validation,
};

const compiler::VersionTraits v6::kTraits{
    .tag = "v6",
    .resources = "ab_media/v6/",
    .add_nodes_for_validation = &validation::v11::add_nodes_for_validation,
};

// Its scripts open their Spark session without naming the files they read.
const compiler::VersionTraits v7::kTraits{
    .tag = "v7",
    .resources = "ab_media/v7/",
    .add_nodes_for_validation = &validation::v12::add_nodes_for_validation,
};

}  // namespace kvl::ab_media
