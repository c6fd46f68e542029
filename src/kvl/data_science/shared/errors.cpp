#include "kvl/data_science/shared/errors.hpp"

#include "kvl/codec/hex.hpp"

namespace kvl::data_science::shared {

CommitIds decode_commit_ids(std::string_view enclave_data_room_id_hex, std::string_view history_pin_hex) {
  CommitIds ids;
  try {
    ids.room_id = codec::hex_decode(enclave_data_room_id_hex);
  } catch (const codec::HexError& e) {
    throw error::CompileError("Failed to decode enclave_data_room_id: " + e.display());
  }
  try {
    ids.history_pin = codec::hex_decode(history_pin_hex);
  } catch (const codec::HexError& e) {
    throw error::CompileError("Failed to decode history_pin: " + e.display());
  }
  return ids;
}

}  // namespace kvl::data_science::shared
