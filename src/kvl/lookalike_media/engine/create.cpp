#include "kvl/lookalike_media/engine/create.hpp"

#include <utility>

namespace kvl::lookalike_media::engine {
namespace {

using feature::RequirementFlag;
using feature::RequirementFlagValue;

RequirementFlag dataset_flag(std::string name) { return RequirementFlag{std::move(name), RequirementFlagValue::dataset()}; }

}  // namespace

feature::Requirements consumer_list(format_types::v0::FormatType format,
                                    std::optional<format_types::v0::HashingAlgorithm> hashing) {
  feature::Requirements requirements;
  requirements.optional.push_back(dataset_flag("DEMOGRAPHICS_DATA"));
  requirements.optional.push_back(dataset_flag("EMBEDDINGS_DATA"));
  requirements.required.push_back(dataset_flag("MATCHING_DATA"));
  requirements.required.push_back(dataset_flag("SEGMENTS_DATA"));
  RequirementFlag format_flag = RequirementFlag::from_matching_id_format(format);
  RequirementFlag hashing_flag = RequirementFlag::from_matching_id_hashing_algorithm(hashing);
  requirements.required.push_back(std::move(format_flag));
  requirements.required.push_back(std::move(hashing_flag));
  return requirements;
}

std::vector<std::string> creation_features(const media::records::CreationFields& p, const VersionTraits& traits) {
  std::vector<std::string> features;
  if (p.enableAuditLogRetrieval) features.emplace_back("ENABLE_AUDIT_LOG_RETRIEVAL");
  if (p.enableDevComputations) features.emplace_back("ENABLE_DEV_COMPUTATIONS");
  if (p.enableRateLimitingOnPublishDataset.value_or(true))
    features.emplace_back("ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET");
  if (traits.debug_and_evaluation) {
    features.emplace_back("ENABLE_TIMER_REPORT");
    if (p.modelEvaluation.has_value()) features.emplace_back("ENABLE_MODEL_PERFORMANCE_EVALUATION");
    if (p.enableDebugMode) features.emplace_back("ENABLE_DEBUG_MODE");
  }
  features.emplace_back("GENERATE_INSIGHTS_COMPUTATION");
  if (traits.noisy_outputs) features.emplace_back("NOISY_OUTPUTS");
  return features;
}

feature::Requirements creation_requirements(const VersionTraits& traits, format_types::v0::FormatType format,
                                            std::optional<format_types::v0::HashingAlgorithm> hashing) {
  feature::Requirements consumes = consumer_list(format, hashing);
  if (traits.multiple_matching_ids) consumes.optional.push_back(RequirementFlag::from_supported("MULTIPLE_MATCHING_ID"));
  return consumes;
}

}  // namespace kvl::lookalike_media::engine
