#include "kvl/data_science/v16/data_room/data_science_data_room_v16.hpp"

#include "kvl/data_science/v16/data_room/room_compiler_impl.hpp"

namespace kvl::data_science::v16::data_room {

std::pair<::data_room::DataRoom, shared::CommitCompileContextV16> compile_configuration(
    DataScienceDataRoomConfigurationV16 configuration, bool interactive) {
  return detail::compile_configuration<16>(std::move(configuration), interactive);
}

}  // namespace kvl::data_science::v16::data_room

namespace kvl {

using Room16 = Compile<data_science::v16::data_room::DataScienceDataRoomV16>;

data_science::RoomCompileResult<16> Room16::compile(Room room) {
  return data_science::v16::data_room::detail::compile_room<16>(std::move(room));
}

Room16::Room Room16::verify(data_science::LowLevelDataRoom given, Room room) {
  return data_science::v16::data_room::detail::verify_room<16>(std::move(given), std::move(room));
}

}  // namespace kvl
