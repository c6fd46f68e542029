#include "kvl/lookalike_media/response/response.hpp"

#include "kvl/lookalike_media/data_room/data_room.hpp"
#include "kvl/lookalike_media/request/request.hpp"
#include "kvl/media/requests/answers.hpp"
#include "kvl/media/requests/responses.hpp"

namespace kvl::lookalike_media::response {
namespace {

namespace mr = kvl::media::requests;

// The answers, as every media family writes them, with this family's own
// validation error text.
struct Answers : mr::AnswerDefaults {
  using Request = request::LookalikeMediaRequest;
  static constexpr const auto& kVariants = request::kVariants;

  using Room = data_room::LookalikeMediaDataRoom;
  static Room read_room(const std::string& high_level) { return data_room::read_room_bytes(high_level); }
  static ::data_room::DataRoom compile_room(const Room& room) { return data_room::compile(room); }
  static std::string flatten_validation_error(const gcg::DataRoomValidationError& error) {
    return response::flatten_validation_error(error);
  }
  static constexpr const char* kJsonName = "LookalikeMediaResponse";
};

}  // namespace

std::string flatten_validation_error(const gcg::DataRoomValidationError& error) {
  std::string text = error.message;
  mr::add_field(text, "compute_node_id", error.compute_node_id);
  mr::add_field(text, "user_permission_id", error.user_permission_id);
  if (error.permission_index) mr::add_field(text, "permission_index", std::to_string(*error.permission_index));
  mr::add_field(text, "attestation_specification_id", error.attestation_specification_id);
  mr::add_field(text, "authentication_method_id", error.authentication_method_id);
  return text;
}

std::string decompile_serialized(std::string_view input, std::string_view gcg_response_serialized) {
  return mr::decompile_serialized<Answers>(input, gcg_response_serialized);
}

}  // namespace kvl::lookalike_media::response
