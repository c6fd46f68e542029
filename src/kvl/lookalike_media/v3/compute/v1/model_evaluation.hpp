// The room configuration file "lm_vud_config.json" that the compiled
// room's scripts read.
#pragma once

#include <optional>

#include "kvl/json/json.hpp"
#include "kvl/media/records/model_evaluation.hpp"

namespace kvl::lookalike_media::v3::compute::v1 {

// The content of the static node "lm_vud_config.json": both keys always
// written, an absent value as null.
struct LookalikeMediaDataRoomConfigV1 {
  std::optional<media::records::ModelEvaluationConfig> model_evaluation;
  std::optional<bool> enable_debug_mode;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<LookalikeMediaDataRoomConfigV1>(
        "LookalikeMediaDataRoomConfigV1", field("modelEvaluation", &LookalikeMediaDataRoomConfigV1::model_evaluation),
        field("enableDebugMode", &LookalikeMediaDataRoomConfigV1::enable_debug_mode));
  }
};

}  // namespace kvl::lookalike_media::v3::compute::v1
