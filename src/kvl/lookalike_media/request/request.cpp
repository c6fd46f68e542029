#include "kvl/lookalike_media/request/request.hpp"

#include <array>
#include <utility>

#include "kvl/json/json.hpp"
#include "kvl/lookalike_media/data_room/data_room.hpp"
#include "kvl/media/requests/requests.hpp"

namespace kvl::lookalike_media::request {
namespace {

namespace mr = kvl::media::requests;

mr::DriverRequest compile_fields(const Bodies::PublishRoom& r, const mr::Variant&) {
  ::data_room::DataRoom room = data_room::compile(r.dataRoom);
  std::string high_level = kvl::json::to_string(r.dataRoom);
  return mr::create_data_room(std::move(room), std::move(high_level),
                              mr::publish_metadata(r.showOrganizationLogo, r.requirePassword,
                                                   mr::kLookalikeMediaRoomType));
}

mr::DriverRequest compile_fields(const Bodies::RoomId& r, const mr::Variant& v) {
  switch (v.action) {
    case Action::RetrieveRoom: return mr::retrieve_data_room(r.dataRoomIdHex);
    case Action::ListDatasets: return mr::retrieve_published_datasets(r.dataRoomIdHex);
    default: return mr::remove_published_dataset(r.dataRoomIdHex, v.target);
  }
}

mr::DriverRequest compile_fields(const Bodies::PublishDataset& r, const mr::Variant& v) {
  return mr::publish_dataset({r.dataRoomIdHex, r.datasetHashHex, r.encryptionKeyHex, r.scopeIdHex}, v.target);
}

mr::DriverRequest compile_fields(const Bodies::Compute& r, const mr::Variant& v) {
  return mr::execute_compute(r.dataRoomIdHex, v.target, r.scopeIdHex);
}

mr::DriverRequest compile_fields(const Bodies::RequestedAudience& r, const mr::Variant& v) {
  // The ids are decoded before the parameter is written.
  mr::DriverRequest request = mr::execute_compute(r.dataRoomIdHex, v.target, r.scopeIdHex);
  request.get_execute_compute()->parameters.emplace("requested_audience.json",
                                                    kvl::json::to_string(r.requestedAudience));
  return request;
}

}  // namespace

gcg::GcgRequest::GcgRequestOneof compile(LookalikeMediaRequest request) {
  const mr::Variant& v = request.variant_info();
  return std::visit([&](const auto& fields) { return compile_fields(fields, v); },
                    static_cast<const LookalikeMediaRequest::variant&>(request));
}

std::string compile_serialized(std::string_view input, std::string_view user_auth_serialized) {
  return mr::encode_request(compile(LookalikeMediaRequest::read(input)), user_auth_serialized);
}

}  // namespace kvl::lookalike_media::request
