#include "kvl/media_insights/request/request.hpp"

#include <cmath>
#include <map>

#include "kvl/error/error.hpp"
#include "kvl/json/error.hpp"
#include "kvl/media_insights/data_room/data_room.hpp"

namespace kvl::media_insights::request {

namespace {

namespace mr = media::requests;

// The parameter file of the audience-list computations.
constexpr const char* kRequestedAudienceFile = "requested_audience.json";

template <std::size_t I>
mr::DriverRequest compile_variant(Body<I>&& body) {
  constexpr media::requests::Variant v = kVariants[I];
  if constexpr (v.action == Action::PublishRoom) {
    ::data_room::DataRoom room = data_room::FrontEnd::compile(body.dataRoom);
    std::string high_level = data_room::FrontEnd::write(body.dataRoom);
    return mr::create_data_room(std::move(room), std::move(high_level),
                                mr::publish_metadata(body.showOrganizationLogo, body.requirePassword,
                                                     mr::kMediaInsightsRoomType));
  } else if constexpr (v.action == Action::RetrieveRoom) {
    return mr::retrieve_data_room(body.dataRoomIdHex);
  } else if constexpr (v.action == Action::ListDatasets) {
    return mr::retrieve_published_datasets(body.dataRoomIdHex);
  } else if constexpr (v.action == Action::PublishDataset) {
    return mr::publish_dataset({body.dataRoomIdHex, body.datasetHashHex, body.encryptionKeyHex, body.scopeIdHex},
                               v.target);
  } else if constexpr (v.action == Action::RemoveDataset) {
    return mr::remove_published_dataset(body.dataRoomIdHex, v.target);
  } else if constexpr (!v.requested_audience) {
    static_assert(v.action == Action::Compute);
    return mr::execute_compute(body.dataRoomIdHex, v.target, body.scopeIdHex);
  } else {
    static_assert(v.action == Action::Compute);
    // A reach that is not finite (a number beyond the float range) is
    // written as none.
    RequestedAudiencePayload& audience = body.requestedAudience;
    if (audience.reach && !std::isfinite(*audience.reach)) audience.reach.reset();
    std::map<std::string, std::string> parameters;
    try {
      parameters.emplace(kRequestedAudienceFile, json::to_string(audience));
    } catch (const json::Error& e) {
      throw error::CompileError(e);
    }
    return mr::execute_compute(body.dataRoomIdHex, v.target, body.scopeIdHex, std::move(parameters));
  }
}

template <std::size_t... I>
mr::DriverRequest compile_dispatch(MediaInsightsRequest&& request, std::index_sequence<I...>) {
  mr::DriverRequest result;
  ((request.index() == I ? (void)(result = compile_variant<I>(std::get<I>(std::move(request)))) : (void)0), ...);
  return result;
}

}  // namespace

mr::DriverRequest compile(MediaInsightsRequest request) {
  return compile_dispatch(std::move(request), std::make_index_sequence<kVariants.size()>());
}

std::string compile_serialized(std::string_view input, std::string_view user_auth_serialized) {
  mr::DriverRequest request = compile(MediaInsightsRequest::read(input));
  return mr::encode_request(std::move(request), user_auth_serialized);
}

}  // namespace kvl::media_insights::request
