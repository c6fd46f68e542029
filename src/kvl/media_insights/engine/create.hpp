// Creation of media insights rooms from a payload of compute version 0 to
// 5: the payload's keys (the shared media::records::CreationPayload), the
// room's features and consumer requirements, and the stored room.
#pragma once

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kvl/json/json.hpp"
#include "kvl/media/records/consumer_requirements.hpp"
#include "kvl/media/records/creation_payload.hpp"
#include "kvl/media_insights/engine/traits.hpp"
#include "kvl/media_insights/data_room/vud.hpp"
#include "kvl/versioned/range.hpp"

namespace kvl::media_insights::engine {

// The creation payload's keys of version `Version`: "hideAbsoluteValuesFromInsights"
// from version 1, "dataPartnerEmails", "enableDataPartner" and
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
// The creation payload of version N.
template <unsigned N>
using CreateMediaInsightsOf = media::records::CreationPayload<CreationKeys<N>>;

// The room's feature names, in their fixed order: the payload's switches
// and those the version always sets.
std::vector<std::string> creation_features(const VersionTraits& traits, const media::records::CreationFields& payload);
// What a data lab must offer to feed the room.
media::records::ConsumerRequirements creation_requirements(const media::records::CreationFields& payload);

// The stored room {"v0": {features, consumes, compute: {"vN": ...}}} made
// from a payload of version N. Throws kvl::error::CompileError.
template <unsigned N>
data_room::MediaInsightsVud create_room(const VersionTraits& traits, CreateMediaInsightsOf<N>&& payload) {
  data_room::MediaInsightsVudInner room;
  room.features = creation_features(traits, payload);
  room.consumes = creation_requirements(payload);
  room.compute = data_room::MediaInsightsComputeOrUnknown(data_room::MediaInsightsCompute(
      std::in_place_index<N>, data_room::MediaInsightsComputeOf<N>::from_payload(std::move(payload))));
  return data_room::MediaInsightsVud(std::move(room));
}

}  // namespace kvl::media_insights::engine
