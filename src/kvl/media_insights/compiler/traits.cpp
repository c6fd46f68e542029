#include "kvl/media_insights/compiler/traits.hpp"

#include "kvl/error/error.hpp"

namespace kvl::media_insights::compiler {
namespace {

// version, tag, resources, batched XGB + privacy policy features, fixed
// seed-size feature, memory settings, audiences validation; then what the
// earliest versions lack (named, the rest as in versions 3 to 5)
constexpr VersionTraits kVersions[] = {
    {.version = 0,
     .compute_tag = "v0",
     .resources = "media_insights/v0/",
     .batched_xgb_training_and_updated_privacy_policy = false,
     .fixed_seed_audience_size_filter_bug = false,
     .memory_settings = true,
     .audiences_validation = AudiencesValidation::V2,
     .exclude_seed_audience_feature = false,
     .extended_lal_quality_stats_feature = false,
     .hide_absolute_values = false,
     .exclusion_targeting = false,
     .data_partner_role = false,
     .advertiser_audience_download = false,
     .model_evaluation_scoring_node = false,
     .grants = GrantTable::V0},
    {.version = 1,
     .compute_tag = "v1",
     .resources = "media_insights/v1/",
     .batched_xgb_training_and_updated_privacy_policy = false,
     .fixed_seed_audience_size_filter_bug = false,
     .memory_settings = true,
     .audiences_validation = AudiencesValidation::V2,
     .extended_lal_quality_stats_feature = false,
     .exclusion_targeting = false,
     .data_partner_role = false,
     .advertiser_audience_download = false,
     .model_evaluation_scoring_node = false,
     .model_quality_account = false,
     .grants = GrantTable::V0},
    {.version = 2,
     .compute_tag = "v2",
     .resources = "media_insights/v2/",
     .batched_xgb_training_and_updated_privacy_policy = false,
     .fixed_seed_audience_size_filter_bug = false,
     .memory_settings = true,
     .audiences_validation = AudiencesValidation::V2,
     .extended_lal_quality_stats_feature = false,
     .exclusion_targeting = false,
     .model_evaluation_scoring_node = false,
     .model_quality_account = false},
    {3, "v3", "media_insights/v3/", false, false, true, AudiencesValidation::V2},
    {4, "v4", "media_insights/v4/", true, false, false, AudiencesValidation::V6},
    {5, "v5", "media_insights/v5/", true, true, false, AudiencesValidation::V6},
};

}  // namespace

const VersionTraits& traits(std::uint32_t version) {
  for (const VersionTraits& t : kVersions)
    if (t.version == version) return t;
  throw error::Defect("no media insights compiler traits for version " + std::to_string(version));
}

}  // namespace kvl::media_insights::compiler
