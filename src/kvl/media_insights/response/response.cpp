#include "kvl/media_insights/response/response.hpp"

#include "kvl/media_insights/data_room/data_room.hpp"
#include "kvl/media_insights/request/request.hpp"
#include "kvl/media/requests/answers.hpp"

namespace kvl::media_insights::response {

namespace {

namespace mr = media::requests;

struct Answers : mr::AnswerDefaults {
  using Request = request::MediaInsightsRequest;
  static constexpr const auto& kVariants = request::kVariants;

  using Room = data_room::MediaInsightsVud;
  static Room read_room(const std::string& high_level) { return data_room::FrontEnd::read_bytes(high_level); }
  static ::data_room::DataRoom compile_room(const Room& room) { return data_room::FrontEnd::compile(room); }
  static constexpr const char* kJsonName = "MediaInsightsResponse";
};

}  // namespace

std::string decompile_serialized(std::string_view input, std::string_view gcg_response_serialized) {
  return mr::decompile_serialized<Answers>(input, gcg_response_serialized);
}

}  // namespace kvl::media_insights::response
