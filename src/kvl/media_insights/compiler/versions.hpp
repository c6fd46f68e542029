// Creation and compile of media insights rooms of compute versions 0, 3, 4
// and 5, under the names of their versions. They share one implementation
// (create.cpp, builders.cpp, graph.cpp); their differences are the rows of
// traits.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kvl/format_types/format_types.hpp"
#include "kvl/json/json.hpp"
#include "kvl/media/records/enclave_specification.hpp"
#include "kvl/media/records/consumer_requirements.hpp"
#include "kvl/media/records/creation_payload.hpp"
#include "kvl/media_insights/compiler/context.hpp"
#include "kvl/media_insights/data_room/vud.hpp"
#include "kvl/media/records/model_evaluation.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/versioned/range.hpp"
#include "kvl/validation_config/validation_config.hpp"

namespace kvl::media_insights::compiler {

// The creation payload's keys of version `Version` (the shared
// media::records::CreationPayload): "hideAbsoluteValuesFromInsights" from
// version 1, "dataPartnerEmails", "enableDataPartner" and
// "enableAdvertiserAudienceDownload" from version 2,
// "enableExclusionTargeting" from version 3; the record name in reading
// errors is "CreateMediaInsightsVN".
template <unsigned Version>
struct CreationKeys {
  static constexpr const char* name = versioned::Name<"CreateMediaInsightsV", Version>::value;
  template <class R>
  static constexpr auto fields() {
    using namespace kvl::json;
    using media::records::only_from;
    return std::tuple_cat(
        only_from<Version, 2>(field("dataPartnerEmails", &R::dataPartnerEmails)),
        std::tuple(field("enableDebugMode", &R::enableDebugMode), field("enableInsights", &R::enableInsights),
                   field("enableLookalike", &R::enableLookalike), field("enableRetargeting", &R::enableRetargeting)),
        only_from<Version, 2>(field("enableDataPartner", &R::enableDataPartner)),
        only_from<Version, 1>(field("hideAbsoluteValuesFromInsights", &R::hideAbsoluteValues)),
        only_from<Version, 3>(field("enableExclusionTargeting", &R::enableExclusionTargeting)),
        std::tuple(field("modelEvaluation", &R::modelEvaluation),
                   field("enableRateLimitingOnPublishDataset", &R::enableRateLimitingOnPublishDataset),
                   field("rateLimitPublishDataWindowSeconds", &R::rateLimitPublishDataWindowSeconds),
                   field("rateLimitPublishDataNumPerWindow", &R::rateLimitPublishDataNumPerWindow)),
        only_from<Version, 2>(field("enableAdvertiserAudienceDownload", &R::enableAdvertiserAudienceDownload)));
  }
};

using Features = std::vector<std::string>;


}  // namespace kvl::media_insights::compiler

// The entry names of compute version N in kvl::media_insights::vN: the
// creation payload `CreateMediaInsightsVN` (record name
// "CreateMediaInsightsVN"), `create_wrapper`, `compile` and
// `compile_serialized` (the room of compile(), encoded length-delimited: the
// same bytes, written out where its holder wants them). create.cpp defines
// them, one line per version.
#define KVL_MEDIA_INSIGHTS_VERSION_ENTRIES(N)                                                                       \
  namespace kvl::media_insights::v##N {                                                                             \
  using CreateMediaInsightsV##N = media::records::CreationPayload<compiler::CreationKeys<N>>;                      \
  data_room::MediaInsightsVud create_wrapper(CreateMediaInsightsV##N&& payload);                                    \
  ::data_room::DataRoom compile(const data_room::MediaInsightsComputeOf<N>& compute, const compiler::Features& features, \
                                const media::records::ConsumerRequirements& consumes);                              \
  room_encoding::EncodedRoom compile_serialized(const data_room::MediaInsightsComputeOf<N>& compute,                \
                                                const compiler::Features& features,                                 \
                                                const media::records::ConsumerRequirements& consumes);              \
  }

KVL_MEDIA_INSIGHTS_VERSION_ENTRIES(0)
KVL_MEDIA_INSIGHTS_VERSION_ENTRIES(1)
KVL_MEDIA_INSIGHTS_VERSION_ENTRIES(2)
KVL_MEDIA_INSIGHTS_VERSION_ENTRIES(3)
KVL_MEDIA_INSIGHTS_VERSION_ENTRIES(4)
KVL_MEDIA_INSIGHTS_VERSION_ENTRIES(5)
