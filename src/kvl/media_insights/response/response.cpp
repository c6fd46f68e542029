#include "kvl/media_insights/response/response.hpp"

#include "kvl/media_insights/data_room/data_room.hpp"
#include "kvl/media_insights/request/request.hpp"
#include "kvl/media/requests/answers.hpp"

namespace kvl::media_insights::response {

namespace {

namespace mr = media::requests;

struct Answers : mr::AnswerDefaults {
  using Request = request::MediaInsightsRequest;
  static Request read_request(std::string_view input) { return request::read_request(input); }

  static constexpr const auto& kVariants = request::kVariants;
  static constexpr mr::Action action(const request::Variant& v) {
    switch (v.action) {
      case request::Action::PublishRoom: return mr::Action::PublishRoom;
      case request::Action::RetrieveRoom: return mr::Action::RetrieveRoom;
      case request::Action::PublishDataset: return mr::Action::PublishDataset;
      case request::Action::UnpublishDataset: return mr::Action::RemoveDataset;
      case request::Action::ListDatasets: return mr::Action::ListDatasets;
      case request::Action::Compute:
      case request::Action::ComputeWithAudience: return mr::Action::Compute;
    }
    return mr::Action::Compute;
  }
  static constexpr const char* key(const request::Variant& v) { return v.key; }
  static constexpr const char* name(const request::Variant& v) { return v.name; }
  static std::string compute_node(const request::Variant& v) { return v.target; }

  using Room = data_room::MediaInsightsVud;
  static Room read_room(const std::string& high_level) { return data_room::read_vud_bytes(high_level); }
  static ::data_room::DataRoom compile_room(const Room& room) { return data_room::compile(room); }
  static constexpr const char* kJsonName = "MediaInsightsResponse";
};

}  // namespace

std::string decompile_serialized(std::string_view input, std::string_view gcg_response_serialized) {
  return mr::decompile_serialized<Answers>(input, gcg_response_serialized);
}

}  // namespace kvl::media_insights::response
