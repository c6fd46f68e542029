// A party's audience builder request: publish the room, retrieve it, publish
// or withdraw one of its datasets, list the published datasets, or run one of
// its computations. Externally tagged ({"retrieveDataRoom":{...}}); every
// variant is a record whose fields are all required. Only read, never
// written. Ids stay hexadecimal text here; the request compiler decodes them.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>

#include "kvl/ab_media/audience/payloads.hpp"
#include "kvl/ab_media/data_room/vud.hpp"
#include "kvl/ab_media/request/variants.hpp"
#include "kvl/json/json.hpp"
#include "kvl/media/requests/variants.hpp"

namespace kvl::ab_media::request {

using audience::RequestedAudiencePayload;

namespace mr = media::requests;

using PublishDataRoom = mr::PublishDataRoomBody<data_room::AbMediaVud>;
using RoomId = mr::RoomIdBody<"RoomId">;
using DatasetPublication = mr::PublishDatasetBody<"DatasetPublication">;
using Computation = mr::ComputeBody<"Computation">;

// A computation on one audience.
struct AudienceComputation {
  std::string dataRoomIdHex;
  std::string scopeIdHex;
  RequestedAudiencePayload generateAudience;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<AudienceComputation>("AudienceComputation",
                                       field("dataRoomIdHex", &AudienceComputation::dataRoomIdHex),
                                       field("scopeIdHex", &AudienceComputation::scopeIdHex),
                                       field("generateAudience", &AudienceComputation::generateAudience));
  }
};

// A computation on one audience that goes through a lookalike audience.
struct LookalikeAudienceComputation {
  std::string dataRoomIdHex;
  std::string scopeIdHex;
  RequestedAudiencePayload generateAudience;
  RequestedAudiencePayload lalAudience;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<LookalikeAudienceComputation>(
        "LookalikeAudienceComputation", field("dataRoomIdHex", &LookalikeAudienceComputation::dataRoomIdHex),
        field("scopeIdHex", &LookalikeAudienceComputation::scopeIdHex),
        field("generateAudience", &LookalikeAudienceComputation::generateAudience),
        field("lalAudience", &LookalikeAudienceComputation::lalAudience));
  }
};

// The body of each row's request.
struct Bodies {
  using PublishRoom = PublishDataRoom;
  using RoomId = request::RoomId;
  using PublishDataset = DatasetPublication;
  using Compute = Computation;
  using RequestedAudience = AudienceComputation;
};
template <std::size_t I>
using Body = std::conditional_t<kVariants[I].audiences == Audiences::GenerateAndLookalike, LookalikeAudienceComputation,
                                mr::BodyOf<Bodies, kVariants[I].action, kVariants[I].audiences == Audiences::Generate>>;

// Alternative i is variant i of the table in variants.hpp. Reading errors
// become CompileErrors (`read`).
struct AbMediaRequest : mr::Request<AbMediaRequest, kVariants, Body> {
  using Request::Request;
  static constexpr auto kvl_json() { return json_form("AbMediaRequest"); }
};

}  // namespace kvl::ab_media::request
