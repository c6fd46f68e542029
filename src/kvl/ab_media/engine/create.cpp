#include "kvl/ab_media/engine/create.hpp"

#include <iterator>
#include <utility>

namespace kvl::ab_media::engine {

using feature::RequirementFlag;
using feature::RequirementFlagValue;
using media::records::RequirementOp;

std::vector<std::string> creation_features(const media::records::CreationFields& p, const VersionTraits& traits) {
  const std::pair<const char*, bool> candidates[] = {
      {"ENABLE_LOOKALIKE_AUDIENCES", p.enableLookalike},
      {"ENABLE_INSIGHTS", p.enableInsights},
      {"ENABLE_REMARKETING", p.enableRetargeting},
      {"ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET", p.enableRateLimitingOnPublishDataset.value_or(true)},
      {"ENABLE_HIDE_ABSOLUTE_AUDIENCE_SIZES", p.hideAbsoluteValues},
      {"ENABLE_MODEL_PERFORMANCE_EVALUATION", p.modelEvaluation.has_value()},
      {"ENABLE_DEBUG_MODE", p.enableDebugMode},
      {"ENABLE_DATA_PARTNER", p.enableDataPartner},
      {"ENABLE_TIMER_REPORT", true},
      {"ENABLE_EXCLUDE_SEED_AUDIENCE", true},
      {"ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD",
       p.enableAdvertiserAudienceDownload.value_or(traits.advertiser_audience_download_by_default)},
      {"ENABLE_RULE_BASED_AUDIENCES", p.enableRuleBasedAudiences},
      {"ENABLE_DROP_INVALID_ROWS", p.enableDropInvalidRows},
      {"ENABLE_PUBLISHER_DATASET_VALIDATION", true},
      {"FIXED_VALIDATION_DROP_DUPLICATES_BUG", true},
      {"FIXED_VALIDATION_DROP_DUPLICATES_BUG_PANDAS", true},
  };
  std::vector<std::string> features;
  for (std::size_t i = 0; i < traits.feature_candidates && i < std::size(candidates); ++i)
    if (candidates[i].second) features.emplace_back(candidates[i].first);
  return features;
}

namespace {

RequirementFlag requirement_flag(const char* name, RequirementFlagValue value) {
  RequirementFlag f;
  f.name = name;
  f.details = std::move(value);
  return f;
}

}  // namespace

media::records::ConsumerRequirements creation_requirements(const media::records::CreationFields& p,
                                                           bool drop_invalid_rows) {
  media::records::ConsumerRequirements consumes;
  if (drop_invalid_rows) consumes.optional.push_back(requirement_flag("DROP_INVALID_ROWS", RequirementFlagValue::supported()));
  consumes.optional.push_back(requirement_flag("DEMOGRAPHICS_DATA", RequirementFlagValue::dataset()));
  consumes.optional.push_back(requirement_flag("EMBEDDINGS_DATA", RequirementFlagValue::dataset()));
  consumes.optional.push_back(requirement_flag("SEGMENTS_DATA", RequirementFlagValue::dataset()));
  consumes.optional.push_back(requirement_flag("MULTIPLE_MATCHING_ID", RequirementFlagValue::supported()));
  std::vector<RequirementOp> all;
  all.push_back(RequirementOp::has(requirement_flag("MATCHING_DATA", RequirementFlagValue::dataset())));
  if (p.enableInsights) all.push_back(RequirementOp::has(requirement_flag("SEGMENTS_DATA", RequirementFlagValue::dataset())));
  if (p.enableLookalike) {
    std::vector<RequirementOp> any;
    any.push_back(RequirementOp::has(requirement_flag("SEGMENTS_DATA", RequirementFlagValue::dataset())));
    any.push_back(RequirementOp::has(requirement_flag("EMBEDDINGS_DATA", RequirementFlagValue::dataset())));
    all.push_back(RequirementOp::any_of(std::move(any)));
  }
  all.push_back(RequirementOp::has(RequirementFlag::from_matching_id_format(p.matchingIdFormat)));
  all.push_back(RequirementOp::has(RequirementFlag::from_matching_id_hashing_algorithm(p.hashMatchingIdWith)));
  consumes.required = RequirementOp::all_of(std::move(all));
  return consumes;
}

}  // namespace kvl::ab_media::engine
