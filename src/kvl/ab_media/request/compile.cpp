#include "kvl/ab_media/request/compile.hpp"

#include <utility>

#include "kvl/ab_media/data_room/data_room.hpp"
#include "kvl/ab_media/request/compute_request.hpp"
#include "kvl/ab_media/request/variants.hpp"
#include "kvl/error/error.hpp"
#include "kvl/json/json.hpp"
#include "kvl/proto/codec.hpp"
#include "kvl/proto/decode_error.hpp"
#include "kvl/proto/publish_metadata.pb.hpp"

namespace kvl::ab_media::request {
namespace {

// The kind of room the publication metadata announces.
constexpr std::int32_t kAudienceBuilderRoomType = 5;

using Oneof = gcg::GcgRequest::GcgRequestOneof;

void publish_room(const PublishDataRoom& r, Oneof& out) {
  ::data_room::DataRoom compiled = data_room::compile(r.dataRoom);
  std::string high_level = data_room::write_vud(r.dataRoom);
  DataRoomPublishMetadata metadata;
  metadata.show_organization_logo = r.showOrganizationLogo;
  metadata.require_password = r.requirePassword;
  metadata.room_type = kAudienceBuilderRoomType;
  auto& create = out.set_create_data_room();
  create.data_room = std::move(compiled);
  create.high_level_representation = std::move(high_level);
  create.data_room_metadata = proto::encode_length_delimited(metadata);
}

void publish_dataset(const DatasetPublication& r, const VariantInfo& info, Oneof& out) {
  std::string hash = decode_hex_id(r.datasetHashHex);
  std::string room = decode_hex_id(r.dataRoomIdHex);
  std::string key = decode_hex_id(r.encryptionKeyHex);
  std::string scope = decode_hex_id(r.scopeIdHex);
  auto& publish = out.set_publish_dataset_to_data_room();
  publish.dataset_hash = std::move(hash);
  publish.data_room_id = std::move(room);
  publish.leaf_id = info.name;
  publish.encryption_key = std::move(key);
  publish.scope = std::move(scope);
}

void room_id_request(const RoomId& r, const VariantInfo& info, Oneof& out) {
  std::string room = decode_hex_id(r.dataRoomIdHex);
  switch (info.kind) {
    case Kind::RetrieveRoom: out.set_retrieve_data_room().data_room_id = std::move(room); return;
    case Kind::RetrievePublishedDatasets: out.set_retrieve_published_datasets().data_room_id = std::move(room); return;
    default: {
      auto& remove = out.set_remove_published_dataset();
      remove.data_room_id = std::move(room);
      remove.leaf_id = info.name;
      return;
    }
  }
}

void compute(const Computation& r, const VariantInfo& info, Oneof& out) {
  out.set_execute_compute(mk_compute_request(compute_node_id(info), r.dataRoomIdHex, r.scopeIdHex, nullptr, nullptr));
}
void compute(const AudienceComputation& r, const VariantInfo& info, Oneof& out) {
  out.set_execute_compute(
      mk_compute_request(compute_node_id(info), r.dataRoomIdHex, r.scopeIdHex, &r.generateAudience, nullptr));
}
void compute(const LookalikeAudienceComputation& r, const VariantInfo& info, Oneof& out) {
  out.set_execute_compute(
      mk_compute_request(compute_node_id(info), r.dataRoomIdHex, r.scopeIdHex, &r.generateAudience, &r.lalAudience));
}

}  // namespace

AbMediaRequest read_request_or_compile_error(std::string_view input) {
  try {
    return read_request(input);
  } catch (const kvl::json::Error& e) {
    throw error::CompileError(e);
  }
}

Oneof build_driver_request(const AbMediaRequest& request) {
  const VariantInfo& info = variant_info(request);
  Oneof out;
  std::visit(
      [&](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, PublishDataRoom>) {
          publish_room(r, out);
        } else if constexpr (std::is_same_v<R, DatasetPublication>) {
          publish_dataset(r, info, out);
        } else if constexpr (std::is_same_v<R, RoomId>) {
          room_id_request(r, info, out);
        } else {
          compute(r, info, out);
        }
      },
      static_cast<const AbMediaRequest::variant&>(request));
  return out;
}

std::string compile_serialized(std::string_view input, std::string_view user_auth_serialized) {
  AbMediaRequest request = read_request_or_compile_error(input);
  gcg::GcgRequest envelope;
  envelope.gcg_request = build_driver_request(request);
  try {
    envelope.user_auth = proto::decode_length_delimited<gcg::UserAuth>(user_auth_serialized);
  } catch (const proto::DecodeError& e) {
    throw error::CompileError(e);
  }
  return proto::encode_length_delimited(envelope);
}

}  // namespace kvl::ab_media::request
