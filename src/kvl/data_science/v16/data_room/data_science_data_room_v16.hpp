// Compile and verify of version-16 data science rooms.
#pragma once

#include <utility>

#include "kvl/data_science/compile.hpp"
#include "kvl/data_science/v9/shared/room_records.hpp"
#include "kvl/data_science/versions.hpp"
#include "kvl/proto/data_room.pb.hpp"

namespace kvl::data_science::v16::data_room {

// The data room of one configuration, with the governance policy of a
// static room or (interactive) of the initial configuration of an
// interactive room, and the commit compile context its commits start from.
// Throws CompileError.
std::pair<::data_room::DataRoom, shared::CommitCompileContextV16> compile_configuration(
    DataScienceDataRoomConfigurationV16 configuration, bool interactive);

}  // namespace kvl::data_science::v16::data_room

namespace kvl {

template <>
struct Compile<data_science::v16::data_room::DataScienceDataRoomV16> {
  using Room = data_science::v16::data_room::DataScienceDataRoomV16;

  // The data room, one configuration commit per commit of an interactive
  // room, the room itself and the context after the last commit. Throws
  // CompileError.
  static data_science::RoomCompileResult<16> compile(Room room);

  // Compiles the room and compares the result with the given data room and
  // commits. Throws VerificationError.
  static Room verify(data_science::LowLevelDataRoom given, Room room);
};

}  // namespace kvl
