// What the response decompilers of the media families share: decoding the
// driver's answer, the check that it is of the kind the request expects,
// the text of a room validation error, and the verification of a retrieved
// room against its recompiled high-level form. Failures throw
// kvl::error::CompileError.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kvl/error/error.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/proto/gcg.pb.hpp"
#include "kvl/media/requests/pretty_text.hpp"

namespace kvl::media::requests {

using DriverResponse = ::gcg::GcgResponse::GcgResponseOneof;
using ResponseKind = DriverResponse::Case;

// The length-delimited gcg::GcgResponse (bytes after it are ignored);
// failures are the protobuf decode text.
::gcg::GcgResponse decode_response(std::string_view gcg_response_serialized);

// The answer's member, once it is known to be of the expected kind: fails
// with "gcg_response not set" when unset, with the driver's failure text
// when it sent one (whatever was expected), and with "Unexpected GcgResponse,
// cannot decompile as " + `response_name` for any other kind.
const DriverResponse& expect_kind(const ::gcg::GcgResponse& response, ResponseKind expected,
                                  std::string_view response_name);

// One line of text for a room validation error: the message, then, each
// only when present, ", compute_node_id: ", ", user_permission_id: ",
// ", permission_index: ", ", attestation_specification_id: " and
// ", authentication_method_iid: " followed by the value.
std::string flatten_validation_error(const ::gcg::DataRoomValidationError& error);

// The data room id of a create-data-room answer; its validation error
// fails with the text `flatten` makes of it, an empty answer with
// "create_data_room_response not set".
using FlattenValidationError = std::string (*)(const ::gcg::DataRoomValidationError&);
std::string created_data_room_id(const ::gcg::CreateDataRoomResponse& response,
                                 FlattenValidationError flatten = flatten_validation_error);
// Appends ", " + label + ": " + value when the value is present.
void add_field(std::string& text, std::string_view label, std::optional<std::string_view> value);

// The high-level representation of a retrieved room; fails with "data_room
// not set" or "High-level representation not set in VUD, cannot interpret
// as Media VUD". Present but empty bytes are returned as they are.
const proto::Text& retrieved_high_level(const ::gcg::RetrieveDataRoomResponse& response);

// Fails unless the recompiled room equals the one the driver sent, with
// "The recompiled " + `room_label` + " representation did not reproduce,
// verification failed\nGot:\n" + the driver's room + "\nRecompiled:\n" +
// the recompiled room, both in their multi-line debug text.
void check_reproduced(const ::data_room::DataRoom& got, const ::data_room::DataRoom& recompiled,
                      std::string_view room_label);

// The whole verification of a retrieved room: `read` turns the high-level
// bytes into the family's room (throwing CompileError), `compile` compiles
// it; returns the room read when it reproduces.
template <class Read, class Compile>
auto verify_retrieved_room(const ::gcg::RetrieveDataRoomResponse& response, std::string_view room_label, Read&& read,
                           Compile&& compile) {
  const proto::Text& high_level = retrieved_high_level(response);
  auto room = read(high_level);
  ::data_room::DataRoom recompiled = compile(room);
  check_reproduced(*response.data_room, recompiled, room_label);
  return room;
}

}  // namespace kvl::media::requests
