// Feature switches of an audience builder room, shared by the compilers of
// every version. A switch is on when the room's features list holds an entry
// equal to its whole name (case-sensitive); order and repetitions do not
// matter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvl::ab_media::shared {

using Features = std::vector<std::string>;

namespace flag {
inline constexpr std::string_view kDebugMode = "ENABLE_DEBUG_MODE";
inline constexpr std::string_view kInsights = "ENABLE_INSIGHTS";
inline constexpr std::string_view kRemarketing = "ENABLE_REMARKETING";
inline constexpr std::string_view kLookalikeAudiences = "ENABLE_LOOKALIKE_AUDIENCES";
inline constexpr std::string_view kRuleBasedAudiences = "ENABLE_RULE_BASED_AUDIENCES";
inline constexpr std::string_view kModelPerformanceEvaluation = "ENABLE_MODEL_PERFORMANCE_EVALUATION";
inline constexpr std::string_view kRateLimitingOnPublishDataset = "ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET";
inline constexpr std::string_view kDataPartner = "ENABLE_DATA_PARTNER";
inline constexpr std::string_view kAdvertiserAudienceDownload = "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD";
}  // namespace flag

bool has_feature(const Features& features, std::string_view flag);

inline bool enable_debug_mode(const Features& f) { return has_feature(f, flag::kDebugMode); }
inline bool enable_insights(const Features& f) { return has_feature(f, flag::kInsights); }
inline bool enable_remarketing(const Features& f) { return has_feature(f, flag::kRemarketing); }
inline bool enable_lookalike_audiences(const Features& f) { return has_feature(f, flag::kLookalikeAudiences); }
// The name keeps "ruled" although the flag says "RULE".
inline bool enable_ruled_based_audiences(const Features& f) { return has_feature(f, flag::kRuleBasedAudiences); }
// Model evaluation only matters where there are lookalike audiences to
// evaluate: both switches must be on.
inline bool enable_model_performance_evaluation(const Features& f) {
  return has_feature(f, flag::kModelPerformanceEvaluation) && has_feature(f, flag::kLookalikeAudiences);
}
inline bool enable_rate_limiting_on_publish_dataset(const Features& f) {
  return has_feature(f, flag::kRateLimitingOnPublishDataset);
}
inline bool enable_data_partner(const Features& f) { return has_feature(f, flag::kDataPartner); }
inline bool enable_advertiser_audience_download(const Features& f) {
  return has_feature(f, flag::kAdvertiserAudienceDownload);
}

}  // namespace kvl::ab_media::shared
