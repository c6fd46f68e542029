#include "kvl/media_insights/response/response.hpp"

#include "kvl/error/error.hpp"
#include "kvl/json/error.hpp"
#include "kvl/media_insights/data_room/data_room.hpp"
#include "kvl/media_requests/requests.hpp"
#include "kvl/media_requests/responses.hpp"

namespace kvl::media_insights::response {

namespace {

namespace mr = media_requests;
using request::Action;
using Kind = mr::ResponseKind;

constexpr const char* kResponseName = "MediaResponse";
constexpr const char* kRoomLabel = "Media VUD";

constexpr Kind expected_kind(Action action) {
  switch (action) {
    case Action::PublishRoom: return Kind::create_data_room;
    case Action::RetrieveRoom: return Kind::retrieve_data_room;
    case Action::PublishDataset: return Kind::publish_dataset_to_data_room;
    case Action::UnpublishDataset: return Kind::remove_published_dataset;
    case Action::ListDatasets: return Kind::retrieve_published_datasets;
    case Action::Compute:
    case Action::ComputeWithAudience: return Kind::execute_compute;
  }
  return Kind::None;
}

// The answer key each published leaf fills; other leaves are skipped.
std::optional<std::string>* dataset_hash_of(PublishedDatasetsAnswer& answer, const std::string& leaf_id) {
  if (leaf_id == "audiences") return &answer.advertiserDatasetHashHex;
  if (leaf_id == "matching") return &answer.publisherDatasetHashHex;
  if (leaf_id == "demographics") return &answer.demographicsDatasetHashHex;
  if (leaf_id == "segments") return &answer.segmentsDatasetHashHex;
  if (leaf_id == "embeddings") return &answer.embeddingsDatasetHashHex;
  return nullptr;
}

template <std::size_t I>
Answer<I> answer_variant(const mr::DriverResponse& member) {
  constexpr request::Variant v = request::kVariants[I];
  if constexpr (v.action == Action::PublishRoom) {
    return PublishDataRoomAnswer{mr::encode_hex(mr::created_data_room_id(*member.get_create_data_room()))};
  } else if constexpr (v.action == Action::RetrieveRoom) {
    auto room = mr::verify_retrieved_room(
        *member.get_retrieve_data_room(), kRoomLabel,
        [](const std::string& high_level) { return data_room::read_vud_bytes(high_level); },
        [](const data_room::MediaInsightsVud& vud) { return data_room::compile(vud); });
    return RetrieveDataRoomAnswer{std::move(room)};
  } else if constexpr (v.action == Action::ListDatasets) {
    PublishedDatasetsAnswer answer;
    for (const auto& dataset : member.get_retrieve_published_datasets()->published_datasets) {
      if (auto* hash = dataset_hash_of(answer, dataset.leaf_id)) *hash = mr::encode_hex(dataset.dataset_hash);
    }
    return answer;
  } else if constexpr (v.action == Action::Compute || v.action == Action::ComputeWithAudience) {
    return ComputeAnswer{v.target, mr::encode_hex(member.get_execute_compute()->job_id)};
  } else {
    return NoFieldsAnswer{};
  }
}

template <std::size_t... I>
MediaInsightsResponse decompile_dispatch(std::size_t index, const mr::DriverResponse& member,
                                         std::index_sequence<I...>) {
  MediaInsightsResponse result;
  ((index == I ? (void)(result = MediaInsightsResponse(std::in_place_index<I>, answer_variant<I>(member))) : (void)0),
   ...);
  return result;
}

}  // namespace

MediaInsightsResponse decompile(const request::MediaInsightsRequest& request, const ::gcg::GcgResponse& response) {
  const request::Variant& v = request.variant_info();
  const mr::DriverResponse& member = mr::expect_kind(response, expected_kind(v.action), kResponseName);
  return decompile_dispatch(request.index(), member, std::make_index_sequence<request::kVariants.size()>());
}

std::string decompile_serialized(std::string_view input, std::string_view gcg_response_serialized) {
  request::MediaInsightsRequest request = request::read_request(input);
  ::gcg::GcgResponse response = mr::decode_response(gcg_response_serialized);
  MediaInsightsResponse answer = decompile(request, response);
  try {
    return json::to_string(answer);
  } catch (const json::Error& e) {
    throw error::CompileError(e);
  }
}

}  // namespace kvl::media_insights::response
