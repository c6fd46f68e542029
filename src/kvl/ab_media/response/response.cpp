#include "kvl/ab_media/response/response.hpp"

#include "kvl/ab_media/data_room/data_room.hpp"
#include "kvl/ab_media/request/request.hpp"
#include "kvl/ab_media/request/variants.hpp"
#include "kvl/media/requests/answers.hpp"

namespace kvl::ab_media::response {

namespace {

namespace mr = media::requests;

// The keys of the datasets published to the room's leaves.
struct DatasetKeys {
  static constexpr const char* audiences = "audiencesDatasetHashHex";
  static constexpr const char* matching = "matchingDatasetHashHex";
  static constexpr const char* demographics = "demographicsDatasetHashHex";
  static constexpr const char* segments = "segmentsDatasetHashHex";
  static constexpr const char* embeddings = "embeddingsDatasetHashHex";
};

struct Answers : mr::AnswerDefaults {
  using Request = request::AbMediaRequest;
  static constexpr const auto& kVariants = request::kVariants;
  static std::string compute_node(const request::VariantInfo& v) { return request::compute_node_id(v); }

  using Room = data_room::AbMediaVud;
  static Room read_room(const std::string& high_level) { return data_room::FrontEnd::read_bytes(high_level); }
  static ::data_room::DataRoom compile_room(const Room& room) { return data_room::FrontEnd::compile(room); }

  using PublishedDatasets = mr::PublishedDatasetsAnswer<DatasetKeys>;
  static constexpr const char* kJsonName = "AbMediaResponse";
  static constexpr const char* kResponseName = "AbMediaResponse";
  static constexpr const char* kRoomLabel = "Audience Builder VUD";
};

}  // namespace

std::string decompile_serialized(std::string_view input, std::string_view gcg_response_serialized) {
  return mr::decompile_serialized<Answers>(input, gcg_response_serialized);
}

}  // namespace kvl::ab_media::response
