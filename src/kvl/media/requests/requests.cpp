#include "kvl/media/requests/requests.hpp"

#include <utility>

#include "kvl/codec/hex.hpp"
#include "kvl/error/error.hpp"
#include "kvl/proto/codec.hpp"
#include "kvl/proto/decode_error.hpp"
#include "kvl/proto/publish_metadata.pb.hpp"

namespace kvl::media::requests {

std::string decode_hex(std::string_view text) {
  try {
    return codec::hex_decode(text);
  } catch (const codec::HexError& e) {
    throw error::CompileError(e);
  }
}

std::string encode_hex(std::string_view bytes) { return codec::hex_encode(bytes); }

std::string publish_metadata(bool show_organization_logo, bool require_password, std::int32_t room_type) {
  ::DataRoomPublishMetadata metadata;
  metadata.show_organization_logo = show_organization_logo;
  metadata.require_password = require_password;
  metadata.room_type = room_type;
  return proto::encode_length_delimited(metadata);
}

DriverRequest create_data_room(::data_room::DataRoom room, std::string high_level_representation,
                               std::string publish_metadata_bytes) {
  DriverRequest request;
  auto& create = request.set_create_data_room();
  create.data_room = std::move(room);
  create.high_level_representation = std::move(high_level_representation);
  create.data_room_metadata = std::move(publish_metadata_bytes);
  return request;
}

DriverRequest retrieve_data_room(std::string_view data_room_id_hex) {
  std::string id = decode_hex(data_room_id_hex);
  DriverRequest request;
  request.set_retrieve_data_room().data_room_id = std::move(id);
  return request;
}

DriverRequest retrieve_published_datasets(std::string_view data_room_id_hex) {
  std::string id = decode_hex(data_room_id_hex);
  DriverRequest request;
  request.set_retrieve_published_datasets().data_room_id = std::move(id);
  return request;
}

DriverRequest publish_dataset(const PublishedDatasetHex& hex, std::string leaf_id) {
  ::gcg::PublishDatasetToDataRoomRequest publish;
  publish.dataset_hash = decode_hex(hex.dataset_hash_hex);
  publish.data_room_id = decode_hex(hex.data_room_id_hex);
  publish.leaf_id = std::move(leaf_id);
  publish.encryption_key = decode_hex(hex.encryption_key_hex);
  publish.scope = decode_hex(hex.scope_id_hex);
  DriverRequest request;
  request.set_publish_dataset_to_data_room(std::move(publish));
  return request;
}

DriverRequest remove_published_dataset(std::string_view data_room_id_hex, std::string leaf_id) {
  ::gcg::RemovePublishedDatasetRequest remove;
  remove.data_room_id = decode_hex(data_room_id_hex);
  remove.leaf_id = std::move(leaf_id);
  DriverRequest request;
  request.set_remove_published_dataset(std::move(remove));
  return request;
}

DriverRequest execute_compute(std::string_view data_room_id_hex, std::string compute_node_id,
                              std::string_view scope_id_hex, std::map<std::string, std::string> parameters) {
  ::gcg::ExecuteComputeRequest execute;
  execute.data_room_id = decode_hex(data_room_id_hex);
  execute.compute_node_ids.push_back(std::move(compute_node_id));
  execute.scope = decode_hex(scope_id_hex);
  execute.parameters = std::move(parameters);
  DriverRequest request;
  request.set_execute_compute(std::move(execute));
  return request;
}

std::string encode_request(DriverRequest request, std::string_view user_auth_serialized) {
  ::gcg::GcgRequest envelope;
  try {
    envelope.user_auth = proto::decode_length_delimited<::gcg::UserAuth>(user_auth_serialized);
  } catch (const proto::DecodeError& e) {
    throw error::CompileError(e);
  }
  envelope.gcg_request = std::move(request);
  return proto::encode_length_delimited(envelope);
}

}  // namespace kvl::media::requests
