#include "kvl/ab_media/response/response.hpp"

#include "kvl/ab_media/data_room/data_room.hpp"
#include "kvl/ab_media/request/compile.hpp"
#include "kvl/ab_media/request/variants.hpp"
#include "kvl/media/requests/answers.hpp"

namespace kvl::ab_media::response {

namespace {

namespace mr = media::requests;

struct PublishedDatasetLeaf {
  const char* leaf_id;
  std::optional<std::string> PublishedDatasetsAnswer::*hash;
};

struct Answers : mr::AnswerDefaults {
  using Request = request::AbMediaRequest;
  static Request read_request(std::string_view input) { return request::read_request_or_compile_error(input); }

  static constexpr const auto& kVariants = request::kVariants;
  static constexpr mr::Action action(const request::VariantInfo& v) {
    switch (v.kind) {
      case request::Kind::PublishRoom: return mr::Action::PublishRoom;
      case request::Kind::RetrieveRoom: return mr::Action::RetrieveRoom;
      case request::Kind::PublishDataset: return mr::Action::PublishDataset;
      case request::Kind::WithdrawDataset: return mr::Action::RemoveDataset;
      case request::Kind::RetrievePublishedDatasets: return mr::Action::ListDatasets;
      case request::Kind::Compute: return mr::Action::Compute;
    }
    return mr::Action::Compute;
  }
  static constexpr const char* key(const request::VariantInfo& v) { return v.tag; }
  static constexpr const char* name(const request::VariantInfo& v) { return v.tag; }
  static std::string compute_node(const request::VariantInfo& v) { return request::compute_node_id(v); }

  using Room = data_room::AbMediaVud;
  static Room read_room(const std::string& high_level) { return data_room::read_vud_bytes(high_level); }
  static ::data_room::DataRoom compile_room(const Room& room) { return data_room::compile(room); }

  using PublishedDatasets = PublishedDatasetsAnswer;
  static constexpr PublishedDatasetLeaf kLeaves[] = {
      {"audiences", &PublishedDatasetsAnswer::audiencesDatasetHashHex},
      {"matching", &PublishedDatasetsAnswer::matchingDatasetHashHex},
      {"demographics", &PublishedDatasetsAnswer::demographicsDatasetHashHex},
      {"segments", &PublishedDatasetsAnswer::segmentsDatasetHashHex},
      {"embeddings", &PublishedDatasetsAnswer::embeddingsDatasetHashHex},
  };

  static constexpr const char* kJsonName = "AbMediaResponse";
  static constexpr const char* kResponseName = "AbMediaResponse";
  static constexpr const char* kRoomLabel = "Audience Builder VUD";
};

}  // namespace

std::string decompile_serialized(std::string_view input, std::string_view gcg_response_serialized) {
  return mr::decompile_serialized<Answers>(input, gcg_response_serialized);
}

}  // namespace kvl::ab_media::response
