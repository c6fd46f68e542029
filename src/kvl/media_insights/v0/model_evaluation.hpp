// Model-evaluation settings of a media insights room: which evaluations run
// before and after the scopes are merged. Every compute record and creation
// input carries them, and the compilers copy them into the room's
// configuration file.
#pragma once

#include <cstdint>
#include <vector>

#include "kvl/json/json.hpp"

namespace kvl::media_insights::v0 {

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

struct ModelEvaluationConfig {
  std::vector<ModelEvaluationType> preScopeMerge;
  std::vector<ModelEvaluationType> postScopeMerge;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<ModelEvaluationConfig>("ModelEvaluationConfig",
                                         field("preScopeMerge", &ModelEvaluationConfig::preScopeMerge),
                                         field("postScopeMerge", &ModelEvaluationConfig::postScopeMerge));
  }
  friend bool operator==(const ModelEvaluationConfig&, const ModelEvaluationConfig&) = default;
};

}  // namespace kvl::media_insights::v0
