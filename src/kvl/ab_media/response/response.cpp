#include "kvl/ab_media/response/response.hpp"

#include "kvl/ab_media/data_room/data_room.hpp"
#include "kvl/ab_media/request/compile.hpp"
#include "kvl/error/error.hpp"
#include "kvl/json/error.hpp"
#include "kvl/media_requests/requests.hpp"
#include "kvl/media_requests/responses.hpp"

namespace kvl::ab_media::response {

namespace {

namespace mr = media_requests;
using request::Kind;
using Expected = mr::ResponseKind;

constexpr const char* kResponseName = "AbMediaResponse";
constexpr const char* kRoomLabel = "Audience Builder VUD";

constexpr Expected expected_kind(Kind kind) {
  switch (kind) {
    case Kind::PublishRoom: return Expected::create_data_room;
    case Kind::RetrieveRoom: return Expected::retrieve_data_room;
    case Kind::PublishDataset: return Expected::publish_dataset_to_data_room;
    case Kind::WithdrawDataset: return Expected::remove_published_dataset;
    case Kind::RetrievePublishedDatasets: return Expected::retrieve_published_datasets;
    case Kind::Compute: return Expected::execute_compute;
  }
  return Expected::None;
}

// The answer key each listed leaf fills; other leaves are skipped.
std::optional<std::string>* dataset_hash_of(PublishedDatasetsAnswer& answer, const std::string& leaf_id) {
  if (leaf_id == "audiences") return &answer.audiencesDatasetHashHex;
  if (leaf_id == "matching") return &answer.matchingDatasetHashHex;
  if (leaf_id == "demographics") return &answer.demographicsDatasetHashHex;
  if (leaf_id == "segments") return &answer.segmentsDatasetHashHex;
  if (leaf_id == "embeddings") return &answer.embeddingsDatasetHashHex;
  return nullptr;
}

template <std::size_t I>
Answer<I> answer_variant(const mr::DriverResponse& member) {
  constexpr request::VariantInfo v = request::kVariants[I];
  if constexpr (v.kind == Kind::PublishRoom) {
    return PublishDataRoomAnswer{mr::encode_hex(mr::created_data_room_id(*member.get_create_data_room()))};
  } else if constexpr (v.kind == Kind::RetrieveRoom) {
    auto room = mr::verify_retrieved_room(
        *member.get_retrieve_data_room(), kRoomLabel,
        [](const std::string& high_level) { return data_room::read_vud_bytes(high_level); },
        [](const data_room::AbMediaVud& vud) { return data_room::compile(vud); });
    return RetrieveDataRoomAnswer{std::move(room)};
  } else if constexpr (v.kind == Kind::RetrievePublishedDatasets) {
    PublishedDatasetsAnswer answer;
    for (const auto& dataset : member.get_retrieve_published_datasets()->published_datasets) {
      if (auto* hash = dataset_hash_of(answer, dataset.leaf_id)) *hash = mr::encode_hex(dataset.dataset_hash);
    }
    return answer;
  } else if constexpr (v.kind == Kind::Compute) {
    return ComputeAnswer{request::compute_node_id(v), mr::encode_hex(member.get_execute_compute()->job_id)};
  } else {
    return NoFieldsAnswer{};
  }
}

template <std::size_t... I>
AbMediaResponse decompile_dispatch(std::size_t index, const mr::DriverResponse& member, std::index_sequence<I...>) {
  AbMediaResponse result;
  ((index == I ? (void)(result = AbMediaResponse(std::in_place_index<I>, answer_variant<I>(member))) : (void)0), ...);
  return result;
}

}  // namespace

AbMediaResponse decompile(const request::AbMediaRequest& request, const ::gcg::GcgResponse& response) {
  const request::VariantInfo& v = request::variant_info(request);
  const mr::DriverResponse& member = mr::expect_kind(response, expected_kind(v.kind), kResponseName);
  return decompile_dispatch(request.index(), member, std::make_index_sequence<request::kVariants.size()>());
}

std::string decompile_serialized(std::string_view input, std::string_view gcg_response_serialized) {
  request::AbMediaRequest request = request::read_request_or_compile_error(input);
  ::gcg::GcgResponse response = mr::decode_response(gcg_response_serialized);
  AbMediaResponse answer = decompile(request, response);
  try {
    return json::to_string(answer);
  } catch (const json::Error& e) {
    throw error::CompileError(e);
  }
}

}  // namespace kvl::ab_media::response
