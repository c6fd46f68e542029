#include "kvl/ab_media/request/compile.hpp"

#include <type_traits>
#include <utility>

#include "kvl/ab_media/data_room/data_room.hpp"
#include "kvl/ab_media/request/compute_request.hpp"
#include "kvl/ab_media/request/variants.hpp"
#include "kvl/error/error.hpp"
#include "kvl/json/json.hpp"

namespace kvl::ab_media::request {
namespace {

namespace mr = media::requests;

mr::DriverRequest build(const PublishDataRoom& r, const VariantInfo&) {
  ::data_room::DataRoom compiled = data_room::FrontEnd::compile(r.dataRoom);
  std::string high_level = data_room::FrontEnd::write(r.dataRoom);
  return mr::create_data_room(
      std::move(compiled), std::move(high_level),
      mr::publish_metadata(r.showOrganizationLogo, r.requirePassword, mr::kAudienceBuilderRoomType));
}

mr::DriverRequest build(const DatasetPublication& r, const VariantInfo& info) {
  return mr::publish_dataset({.data_room_id_hex = r.dataRoomIdHex,
                              .dataset_hash_hex = r.datasetHashHex,
                              .encryption_key_hex = r.encryptionKeyHex,
                              .scope_id_hex = r.scopeIdHex},
                             info.target);
}

mr::DriverRequest build(const RoomId& r, const VariantInfo& info) {
  switch (info.action) {
    case Action::RetrieveRoom: return mr::retrieve_data_room(r.dataRoomIdHex);
    case Action::ListDatasets: return mr::retrieve_published_datasets(r.dataRoomIdHex);
    default: return mr::remove_published_dataset(r.dataRoomIdHex, info.target);
  }
}

mr::DriverRequest build(const Computation& r, const VariantInfo& info) {
  return mk_compute_request(compute_node_id(info), r.dataRoomIdHex, r.scopeIdHex, nullptr, nullptr);
}
mr::DriverRequest build(const AudienceComputation& r, const VariantInfo& info) {
  return mk_compute_request(compute_node_id(info), r.dataRoomIdHex, r.scopeIdHex, &r.generateAudience, nullptr);
}
mr::DriverRequest build(const LookalikeAudienceComputation& r, const VariantInfo& info) {
  return mk_compute_request(compute_node_id(info), r.dataRoomIdHex, r.scopeIdHex, &r.generateAudience,
                            &r.lalAudience);
}

}  // namespace

media::requests::DriverRequest build_driver_request(const AbMediaRequest& request) {
  const VariantInfo& info = request.variant_info();
  return std::visit([&](const auto& r) { return build(r, info); },
                    static_cast<const AbMediaRequest::variant&>(request));
}

std::string compile_serialized(std::string_view input, std::string_view user_auth_serialized) {
  AbMediaRequest request = AbMediaRequest::read(input);
  return media::requests::encode_request(build_driver_request(request), user_auth_serialized);
}

}  // namespace kvl::ab_media::request
