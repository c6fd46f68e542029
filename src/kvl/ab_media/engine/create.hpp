// Creation of audience builder rooms from a payload of compute version 0 to
// 7: the payload's keys (the shared media::records::CreationPayload), the
// creation steps every version shares (the feature list, the consumer
// requirements) and the stored room with the compute record made from the
// payload.
#pragma once

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kvl/ab_media/engine/traits.hpp"
#include "kvl/ab_media/data_room/vud.hpp"
#include "kvl/json/json.hpp"
#include "kvl/media/records/consumer_requirements.hpp"
#include "kvl/media/records/creation_payload.hpp"
#include "kvl/versioned/range.hpp"

namespace kvl::ab_media::engine {

// The creation payload's keys of version N (the shared
// media::records::CreationPayload): 27 keys, 26 in versions 0 and 1, which
// have no "enableDropInvalidRows"; the record name in reading errors is
// "CreateAbMediaVN".
template <unsigned N>
struct CreationKeys {
  static constexpr const char* name = versioned::Name<"CreateAbMediaV", N>::value;
  static constexpr bool has_drop_invalid_rows = N >= 2;
  template <class R>
  static constexpr auto fields() {
    using namespace kvl::json;
    return std::tuple_cat(
        std::tuple(field("dataPartnerEmails", &R::dataPartnerEmails), field("enableDebugMode", &R::enableDebugMode),
                   field("enableInsights", &R::enableInsights),
                   field("enableLookalikeAudiences", &R::enableLookalike),
                   field("enableRemarketing", &R::enableRetargeting), field("enableDataPartner", &R::enableDataPartner),
                   field("enableHideAbsoluteValuesFromInsights", &R::hideAbsoluteValues),
                   field("enableRuleBasedAudiences", &R::enableRuleBasedAudiences)),
        media::records::only_from<N, 2>(field("enableDropInvalidRows", &R::enableDropInvalidRows, defaulted)),
        std::tuple(field("modelEvaluation", &R::modelEvaluation, defaulted),
                   field("enableRateLimitingOnPublishDataset", &R::enableRateLimitingOnPublishDataset),
                   field("rateLimitPublishDataWindowSeconds", &R::rateLimitPublishDataWindowSeconds),
                   field("rateLimitPublishDataNumPerWindow", &R::rateLimitPublishDataNumPerWindow),
                   field("enableAdvertiserAudienceDownload", &R::enableAdvertiserAudienceDownload)));
  }
};
// The creation payload of version N.
template <unsigned N>
using CreateAbMediaOf = media::records::CreationPayload<CreationKeys<N>>;

// The room's feature names, in their fixed order: the version's leading
// candidates (traits.feature_candidates) whose switch is on.
std::vector<std::string> creation_features(const media::records::CreationFields& payload, const VersionTraits& traits);
// What a data lab must offer to feed the room; the optional flag
// "DROP_INVALID_ROWS" only where the payload has the switch. Throws
// kvl::error::CompileError.
media::records::ConsumerRequirements creation_requirements(const media::records::CreationFields& payload,
                                                           bool drop_invalid_rows);

// The stored room {"v0": {features, consumes, compute: {"vN": ...}}} made
// from a payload of version N. Throws kvl::error::CompileError.
template <unsigned N>
data_room::AbMediaVud create_room(const VersionTraits& traits, CreateAbMediaOf<N>&& payload) {
  data_room::AbMediaVudInner inner;
  inner.features = creation_features(payload, traits);
  inner.consumes = creation_requirements(payload, CreationKeys<N>::has_drop_invalid_rows);
  inner.compute = data_room::AbMediaComputeOrUnknown(data_room::AbMediaCompute(
      std::in_place_index<N>, data_room::AbMediaComputeOf<N>::from_payload(std::move(payload))));
  return data_room::AbMediaVud(std::move(inner));
}

}  // namespace kvl::ab_media::engine
