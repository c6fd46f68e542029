// The room configuration file "lm_vud_config.json" of compute versions 1 to
// 3, which the compiled room's scripts read.
#pragma once

#include <optional>

#include "kvl/json/json.hpp"
#include "kvl/media/records/model_evaluation.hpp"

namespace kvl::lookalike_media::engine {

// Both keys always written, an absent value as null.
struct RoomConfiguration {
  std::optional<media::records::ModelEvaluationConfig> model_evaluation;
  std::optional<bool> enable_debug_mode;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<RoomConfiguration>("LookalikeMediaDataRoomConfigV1",
                                     field("modelEvaluation", &RoomConfiguration::model_evaluation),
                                     field("enableDebugMode", &RoomConfiguration::enable_debug_mode));
  }
};

}  // namespace kvl::lookalike_media::engine
