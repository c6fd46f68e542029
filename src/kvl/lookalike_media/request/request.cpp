#include "kvl/lookalike_media/request/request.hpp"

#include <array>
#include <utility>

#include "kvl/error/error.hpp"
#include "kvl/json/error.hpp"
#include "kvl/lookalike_media/data_room/data_room.hpp"
#include "kvl/media/requests/requests.hpp"

namespace kvl::lookalike_media::request {
namespace {

namespace mr = kvl::media::requests;

// The kind number of lookalike media rooms in the publish metadata.
constexpr std::int32_t kLookalikeMediaRoomType = 3;

mr::DriverRequest compile_fields(const body::PublishDataRoom& r, const Variant&) {
  ::data_room::DataRoom room = data_room::compile(r.data_room);
  std::string high_level = kvl::json::to_string(r.data_room);
  return mr::create_data_room(std::move(room), std::move(high_level),
                              mr::publish_metadata(r.show_organization_logo, r.require_password,
                                                   kLookalikeMediaRoomType));
}

mr::DriverRequest compile_fields(const body::RoomOnly& r, const Variant& v) {
  switch (v.action) {
    case Action::RetrieveRoom: return mr::retrieve_data_room(r.data_room_id_hex);
    case Action::ListDatasets: return mr::retrieve_published_datasets(r.data_room_id_hex);
    default: return mr::remove_published_dataset(r.data_room_id_hex, v.target);
  }
}

mr::DriverRequest compile_fields(const body::PublishDataset& r, const Variant& v) {
  return mr::publish_dataset({r.data_room_id_hex, r.dataset_hash_hex, r.encryption_key_hex, r.scope_id_hex}, v.target);
}

mr::DriverRequest compile_fields(const body::Computation& r, const Variant& v) {
  return mr::execute_compute(r.data_room_id_hex, v.target, r.scope_id_hex);
}

mr::DriverRequest compile_fields(const body::GetLookalikeAudience& r, const Variant& v) {
  // The ids are decoded before the parameter is written.
  mr::DriverRequest request = mr::execute_compute(r.data_room_id_hex, v.target, r.scope_id_hex);
  request.get_execute_compute()->parameters.emplace("requested_audience.json",
                                                    kvl::json::to_string(r.requested_audience));
  return request;
}

}  // namespace

LookalikeMediaRequest read_request(std::string_view input) {
  try {
    return kvl::json::from_text<LookalikeMediaRequest>(input);
  } catch (const kvl::json::Error& e) {
    throw error::CompileError(e);
  }
}

gcg::GcgRequest::GcgRequestOneof compile(LookalikeMediaRequest request) {
  const Variant& v = kVariants[request.index()];
  return std::visit([&](const auto& fields) { return compile_fields(fields, v); },
                    static_cast<const LookalikeMediaRequest::variant&>(request));
}

std::string compile_serialized(std::string_view input, std::string_view user_auth_serialized) {
  return mr::encode_request(compile(read_request(input)), user_auth_serialized);
}

}  // namespace kvl::lookalike_media::request
