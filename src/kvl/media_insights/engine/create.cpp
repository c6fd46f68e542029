// Creation of media insights rooms of every compute version: the feature
// list and the consumer requirements.
#include "kvl/media_insights/engine/create.hpp"

#include <utility>

#include "kvl/feature/requirements.hpp"

namespace kvl::media_insights::engine {
namespace {

using media::records::RequirementOp;

feature::RequirementFlag dataset(std::string name) {
  return feature::RequirementFlag{std::move(name), feature::RequirementFlagValue::dataset()};
}

}  // namespace

std::vector<std::string> creation_features(const VersionTraits& traits, const media::records::CreationFields& p) {
  // The candidates in their fixed order; a version takes those its traits allow.
  const bool batched = traits.batched_xgb_training_and_updated_privacy_policy;
  const struct {
    const char* name;
    bool set;
  } candidates[] = {
      {"ENABLE_LOOKALIKE", p.enableLookalike},
      {"ENABLE_INSIGHTS", p.enableInsights},
      {"ENABLE_RETARGETING", p.enableRetargeting},
      {"HIDE_ABSOLUTE_VALUES_FROM_INSIGHTS", p.hideAbsoluteValues},
      {"ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET", p.enableRateLimitingOnPublishDataset.value_or(true)},
      {"ENABLE_MODEL_PERFORMANCE_EVALUATION", p.modelEvaluation.has_value()},
      {"ENABLE_DEBUG_MODE", p.enableDebugMode},
      {"ENABLE_DATA_PARTNER", p.enableDataPartner},
      {"ENABLE_TIMER_REPORT", true},
      {"NOISY_OUTPUTS", true},
      {"ENABLE_EXCLUDE_SEED_AUDIENCE", traits.exclude_seed_audience_feature},
      {"ENABLE_BATCHED_XGB_TRAINING", batched},
      {"ENABLE_UPDATED_INSIGHTS_PRIVACY_POLICY", batched},
      {"ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD", p.enableAdvertiserAudienceDownload.value_or(false)},
      {"ENABLE_EXCLUSION_TARGETING", p.enableExclusionTargeting},
      {"ENABLE_EXTENDED_LAL_QUALITY_STATS", traits.extended_lal_quality_stats_feature},
      {"FIXED_SEED_AUDIENCE_SIZE_FILTER_BUG", traits.fixed_seed_audience_size_filter_bug},
  };
  std::vector<std::string> features;
  for (const auto& candidate : candidates)
    if (candidate.set) features.emplace_back(candidate.name);
  return features;
}

media::records::ConsumerRequirements creation_requirements(const media::records::CreationFields& p) {
  media::records::ConsumerRequirements consumes;
  consumes.optional = {dataset("DEMOGRAPHICS_DATA"), dataset("EMBEDDINGS_DATA"), dataset("SEGMENTS_DATA"),
                       feature::RequirementFlag::from_supported("MULTIPLE_MATCHING_ID")};
  std::vector<RequirementOp> required;
  required.push_back(RequirementOp::has(dataset("MATCHING_DATA")));
  if (p.enableInsights) required.push_back(RequirementOp::has(dataset("SEGMENTS_DATA")));
  if (p.enableLookalike)
    required.push_back(RequirementOp::any_of(
        {RequirementOp::has(dataset("SEGMENTS_DATA")), RequirementOp::has(dataset("EMBEDDINGS_DATA"))}));
  required.push_back(RequirementOp::has(feature::RequirementFlag::from_matching_id_format(p.matchingIdFormat)));
  required.push_back(
      RequirementOp::has(feature::RequirementFlag::from_matching_id_hashing_algorithm(p.hashMatchingIdWith)));
  consumes.required = RequirementOp::all_of(std::move(required));
  return consumes;
}

}  // namespace kvl::media_insights::engine
