// Failure texts that the node and commit compilers of several versions
// share, and the decoding of a commit's hexadecimal ids.
#pragma once

#include <string>
#include <string_view>

#include "kvl/error/error.hpp"

namespace kvl::data_science::shared {

inline error::CompileError no_node_found(std::string_view id) {
  return error::CompileError("No node found for '" + std::string(id) + "'");
}
inline error::CompileError no_enclave_specification_found(std::string_view id) {
  return error::CompileError("No enclave specification found for '" + std::string(id) + "'");
}
// The text of one of the two specification lookups of environment nodes.
inline error::CompileError no_enclave_specification_found_lower(std::string_view id) {
  return error::CompileError("no enclave specification found for '" + std::string(id) + "'");
}
// "Failed to convert <what> to string: <fault>" of embedded texts.
inline error::CompileError failed_to_convert_to_string(std::string_view what, std::string_view fault) {
  return error::CompileError("Failed to convert " + std::string(what) + " to string: " + std::string(fault));
}

// The room id and history pin that a commit names, decoded from its
// "enclaveDataRoomId" and "historyPin" in that order. Throws CompileError
// "Failed to decode enclave_data_room_id: ..." or "Failed to decode
// history_pin: ..." followed by the hexadecimal decoder's text.
struct CommitIds {
  std::string room_id;
  std::string history_pin;
};
CommitIds decode_commit_ids(std::string_view enclave_data_room_id_hex, std::string_view history_pin_hex);

}  // namespace kvl::data_science::shared
