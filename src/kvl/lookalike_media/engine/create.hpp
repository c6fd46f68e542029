// Creation of "v3" lookalike rooms from a payload of compute version 0 to 3:
// the payload's keys (the shared media::records::CreationPayload), the
// room's features and consumed-dataset requirements, and the stored room.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kvl/feature/requirements.hpp"
#include "kvl/format_types/format_types.hpp"
#include "kvl/json/json.hpp"
#include "kvl/lookalike_media/engine/traits.hpp"
#include "kvl/lookalike_media/data_room/vud.hpp"
#include "kvl/media/records/creation_payload.hpp"
#include "kvl/versioned/range.hpp"

namespace kvl::lookalike_media::engine {

// The creation payload's keys of compute version N: 20 keys, 18 in version
// 0, which has no "enableDebugMode" and no "modelEvaluation"; the record
// name in reading errors is "CreateLookalikeMediaVudComputeVN".
template <unsigned N>
struct CreationKeys {
  static constexpr const char* name = versioned::Name<"CreateLookalikeMediaVudComputeV", N>::value;
  template <class R>
  static constexpr auto fields() {
    using namespace kvl::json;
    using media::records::only_from;
    return std::tuple_cat(
        std::tuple(field("enableAuditLogRetrieval", &R::enableAuditLogRetrieval),
                   field("enableDevComputations", &R::enableDevComputations)),
        only_from<N, 1>(field("enableDebugMode", &R::enableDebugMode)),
        only_from<N, 1>(field("modelEvaluation", &R::modelEvaluation, defaulted)),
        std::tuple(field("enableRateLimitingOnPublishDataset", &R::enableRateLimitingOnPublishDataset),
                   field("rateLimitPublishDataWindowSeconds", &R::rateLimitPublishDataWindowSeconds),
                   field("rateLimitPublishDataNumPerWindow", &R::rateLimitPublishDataNumPerWindow)));
  }
};
template <unsigned N>
using CreateLookalikeOf = media::records::CreationPayload<CreationKeys<N>>;

// The requirements of a flat room and of a room created with compute version
// 0: the four datasets and the matching-id format and hashing.
feature::Requirements consumer_list(format_types::v0::FormatType format,
                                    std::optional<format_types::v0::HashingAlgorithm> hashing);

// The room's feature names, in their fixed order.
std::vector<std::string> creation_features(const media::records::CreationFields& payload, const VersionTraits& traits);
// The consumed-dataset requirements.
feature::Requirements creation_requirements(const VersionTraits& traits, format_types::v0::FormatType format,
                                            std::optional<format_types::v0::HashingAlgorithm> hashing);

// The stored room {"v3": {features, consumes, compute: {"vN": ...}}} made
// from a payload of compute version N.
template <unsigned N>
data_room::LookalikeMediaDataRoom create_room(const VersionTraits& traits, CreateLookalikeOf<N>&& payload) {
  data_room::LookalikeMediaVudWrapper room;
  room.features = creation_features(payload, traits);
  room.consumes = creation_requirements(traits, payload.matchingIdFormat, payload.hashMatchingIdWith);
  room.compute = data_room::LookalikeMediaVudComputeOrUnknown(data_room::LookalikeMediaVudCompute(
      std::in_place_index<N>, data_room::LookalikeComputeOf<N>::from_payload(std::move(payload))));
  return data_room::LookalikeMediaDataRoom(std::in_place_index<data_room::kWrapperVersion>, std::move(room));
}

}  // namespace kvl::lookalike_media::engine
