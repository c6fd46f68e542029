#include "kvl/media/requests/responses.hpp"

#include "kvl/media/requests/answers.hpp"
#include "kvl/proto/codec.hpp"
#include "kvl/proto/decode_error.hpp"

namespace kvl::media::requests {

::gcg::GcgResponse decode_response(std::string_view gcg_response_serialized) {
  try {
    return proto::decode_length_delimited<::gcg::GcgResponse>(gcg_response_serialized);
  } catch (const proto::DecodeError& e) {
    throw error::CompileError(e);
  }
}

const DriverResponse& expect_kind(const ::gcg::GcgResponse& response, ResponseKind expected,
                                  std::string_view response_name) {
  const DriverResponse& member = response.gcg_response;
  if (!member.has_value()) throw error::CompileError("gcg_response not set");
  if (const std::string* failure = member.get_failure()) throw error::CompileError(*failure);
  if (member.which() != expected) {
    throw error::CompileError("Unexpected GcgResponse, cannot decompile as " + std::string(response_name));
  }
  return member;
}

std::string created_data_room_id(const ::gcg::CreateDataRoomResponse& response, FlattenValidationError flatten) {
  const auto& answer = response.create_data_room_response;
  if (const std::string* id = answer.get_data_room_id()) return *id;
  if (const auto* invalid = answer.get_data_room_validation_error()) {
    throw error::CompileError(flatten(*invalid));
  }
  throw error::CompileError("create_data_room_response not set");
}

void add_field(std::string& text, std::string_view label, std::optional<std::string_view> value) {
  if (!value) return;
  text += ", ";
  text += label;
  text += ": ";
  text += *value;
}

std::string flatten_validation_error(const ::gcg::DataRoomValidationError& error) {
  std::string text = error.message;
  add_field(text, "compute_node_id", error.compute_node_id);
  add_field(text, "user_permission_id", error.user_permission_id);
  std::optional<std::string> index;
  if (error.permission_index) index = std::to_string(*error.permission_index);
  add_field(text, "permission_index", index);
  add_field(text, "attestation_specification_id", error.attestation_specification_id);
  // The label of the authentication method is spelled this way on purpose:
  // it is the text callers have always received.
  add_field(text, "authentication_method_iid", error.authentication_method_id);
  return text;
}

const proto::Text& retrieved_high_level(const ::gcg::RetrieveDataRoomResponse& response) {
  if (!response.data_room) throw error::CompileError("data_room not set");
  if (!response.high_level_representation) {
    throw error::CompileError("High-level representation not set in VUD, cannot interpret as Media VUD");
  }
  return *response.high_level_representation;
}

void check_reproduced(const ::data_room::DataRoom& got, const ::data_room::DataRoom& recompiled,
                      std::string_view room_label) {
  if (got == recompiled) return;
  std::string text = "The recompiled ";
  text += room_label;
  text += " representation did not reproduce, verification failed\nGot:\n";
  text += pretty_debug_text(got);
  text += "\nRecompiled:\n";
  text += pretty_debug_text(recompiled);
  throw error::CompileError(std::move(text));
}

}  // namespace kvl::media::requests

// The JSON reading and writing steps of the records declared in answers.hpp,
// made once here for every file that reads or writes them.
KVL_JSON_STEPS_HERE(kvl::media::requests::PublishDataRoomAnswer);
KVL_JSON_STEPS_HERE(kvl::media::requests::NoFieldsAnswer);
KVL_JSON_STEPS_HERE(kvl::media::requests::ComputeAnswer);
