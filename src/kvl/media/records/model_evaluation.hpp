// The model-evaluation settings of a media room: which evaluations of its
// lookalike model run before and after the scopes are merged. Every compute
// record and creation payload of the media families carries them, and the
// compilers copy them into the room's configuration file.
#pragma once

#include <cstdint>
#include <vector>

#include "kvl/json/json.hpp"

namespace kvl::media::records {

// Read from the name or from {"NAME":null}; written as the name.
enum class ModelEvaluationType : std::uint8_t { RocCurve, DistanceToEmbedding, Jaccard };

constexpr auto kvl_json(kvl::json::type_tag<ModelEvaluationType>) {
  using namespace kvl::json;
  return unit_enum<ModelEvaluationType>("ModelEvaluationType",
                                        unit_value("ROC_CURVE", ModelEvaluationType::RocCurve, "RocCurve"),
                                        unit_value("DISTANCE_TO_EMBEDDING", ModelEvaluationType::DistanceToEmbedding,
                                                   "DistanceToEmbedding"),
                                        unit_value("JACCARD", ModelEvaluationType::Jaccard, "Jaccard"));
}

// Both lists required, possibly empty; order and repetitions kept.
struct ModelEvaluationConfig {
  std::vector<ModelEvaluationType> pre_scope_merge;
  std::vector<ModelEvaluationType> post_scope_merge;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<ModelEvaluationConfig>("ModelEvaluationConfig",
                                         field("preScopeMerge", &ModelEvaluationConfig::pre_scope_merge),
                                         field("postScopeMerge", &ModelEvaluationConfig::post_scope_merge));
  }
  friend bool operator==(const ModelEvaluationConfig&, const ModelEvaluationConfig&) = default;
};

}  // namespace kvl::media::records

// Read and written by the steps made in model_evaluation.cpp.
KVL_JSON_STEPS_ELSEWHERE(kvl::media::records::ModelEvaluationType);
KVL_JSON_STEPS_ELSEWHERE(kvl::media::records::ModelEvaluationConfig);
