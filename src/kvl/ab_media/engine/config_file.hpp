// The worker configuration file of audience builder rooms, which the
// compilers of every version hand their worker scripts. Keys are camelCase;
// the file is written compactly and must come
// out byte for byte the same for the same values, since a retrieved room is
// verified by compiling it again.
#pragma once

#include <optional>
#include <string>

#include "kvl/json/json.hpp"
#include "kvl/media/records/model_evaluation.hpp"

namespace kvl::ab_media::engine {

// The configuration file of the worker scripts; only written.
struct AbMediaConfigV0 {
  std::optional<media::records::ModelEvaluationConfig> model_evaluation;  // null when absent, never left out
  bool enable_debug_mode = false;
  bool enable_remarketing = false;
  bool enable_insights = false;
  bool enable_lookalike_audiences = false;
  bool enable_hide_absolute_audience_sizes = false;
  bool enable_rule_based_audiences = false;
  friend bool operator==(const AbMediaConfigV0&, const AbMediaConfigV0&) = default;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<AbMediaConfigV0>(
        "AbMediaConfigV0", field("modelEvaluation", &AbMediaConfigV0::model_evaluation),
        field("enableDebugMode", &AbMediaConfigV0::enable_debug_mode),
        field("enableRemarketing", &AbMediaConfigV0::enable_remarketing),
        field("enableInsights", &AbMediaConfigV0::enable_insights),
        field("enableLookalikeAudiences", &AbMediaConfigV0::enable_lookalike_audiences),
        field("enableHideAbsoluteAudienceSizes", &AbMediaConfigV0::enable_hide_absolute_audience_sizes),
        field("enableRuleBasedAudiences", &AbMediaConfigV0::enable_rule_based_audiences));
  }
};

// The file's text (UTF-8). Cannot fail.
inline std::string write_config_file(const AbMediaConfigV0& config) { return kvl::json::to_string(config); }

}  // namespace kvl::ab_media::engine
