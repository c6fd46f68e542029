// Model evaluation settings of a lookalike compute (compute versions 1 to 3)
// and the room configuration file "lm_vud_config.json" that the compiled
// room's scripts read.
#pragma once

#include <optional>
#include <vector>

#include "kvl/json/json.hpp"

namespace kvl::lookalike_media::v3::compute::v1 {

enum class ModelEvaluationType { RocCurve, DistanceToEmbedding, Jaccard };

constexpr auto kvl_json(kvl::json::type_tag<ModelEvaluationType>) {
  using namespace kvl::json;
  return unit_enum<ModelEvaluationType>("ModelEvaluationType",
                                        unit_value("ROC_CURVE", ModelEvaluationType::RocCurve, "RocCurve"),
                                        unit_value("DISTANCE_TO_EMBEDDING", ModelEvaluationType::DistanceToEmbedding,
                                                   "DistanceToEmbedding"),
                                        unit_value("JACCARD", ModelEvaluationType::Jaccard, "Jaccard"));
}

// Which evaluations the scoring runs before and after the scope merge.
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

// The content of the static node "lm_vud_config.json": both keys always
// written, an absent value as null.
struct LookalikeMediaDataRoomConfigV1 {
  std::optional<ModelEvaluationConfig> model_evaluation;
  std::optional<bool> enable_debug_mode;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<LookalikeMediaDataRoomConfigV1>(
        "LookalikeMediaDataRoomConfigV1", field("modelEvaluation", &LookalikeMediaDataRoomConfigV1::model_evaluation),
        field("enableDebugMode", &LookalikeMediaDataRoomConfigV1::enable_debug_mode));
  }
};

}  // namespace kvl::lookalike_media::v3::compute::v1
