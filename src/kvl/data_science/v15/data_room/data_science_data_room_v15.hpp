// Compile, verify and upgrade of version-15 data science rooms. A
// version-15 room compiles exactly as a version-16 room does, with the
// version-15 node compiler.
#pragma once

#include <utility>

#include "kvl/data_science/compile.hpp"
#include "kvl/data_science/v9/shared/room_records.hpp"
#include "kvl/data_science/versions.hpp"
#include "kvl/proto/data_room.pb.hpp"

namespace kvl::data_science::v15::data_room {

// Throws CompileError.
std::pair<::data_room::DataRoom, shared::CommitCompileContextV15> compile_configuration(
    DataScienceDataRoomConfigurationV15 configuration, bool interactive);

// The same room as a version-16 room: every field and every commit carried
// over unchanged. Never fails.
v16::data_room::DataScienceDataRoomV16 upgrade(DataScienceDataRoomV15 room);

}  // namespace kvl::data_science::v15::data_room

namespace kvl {

template <>
struct Compile<data_science::v15::data_room::DataScienceDataRoomV15> {
  using Room = data_science::v15::data_room::DataScienceDataRoomV15;
  // Throws CompileError.
  static data_science::RoomCompileResult<15> compile(Room room);
  // Throws VerificationError.
  static Room verify(data_science::LowLevelDataRoom given, Room room);
};

}  // namespace kvl
