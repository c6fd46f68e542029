#include "kvl/data_science/v15/data_room/data_science_data_room_v15.hpp"

#include <utility>
#include <variant>

#include "kvl/data_science/v16/data_room/room_compiler_impl.hpp"

namespace kvl::data_science::v15::data_room {

namespace {

// Field by field; the structured bindings fail to compile if the two
// versions ever stop having the same fields.
v16::data_room::DataScienceDataRoomConfigurationV16 upgrade_configuration(DataScienceDataRoomConfigurationV15 c) {
  auto&& [id, title, description, participants, nodes, enableDevelopment, enclaveRootCertificatePem,
          enclaveSpecifications, vudSecretIdBase64, enableServersideWasmValidation, enableTestDatasets,
          enablePostWorker, enableSqliteWorker, enableSafePythonWorkerStacktrace, enableAllowEmptyFilesInValidation,
          enableAirlock, enableForceSparkValidation] = std::move(c);
  return {std::move(id),
          std::move(title),
          std::move(description),
          std::move(participants),
          std::move(nodes),
          enableDevelopment,
          std::move(enclaveRootCertificatePem),
          std::move(enclaveSpecifications),
          std::move(vudSecretIdBase64),
          enableServersideWasmValidation,
          enableTestDatasets,
          enablePostWorker,
          enableSqliteWorker,
          enableSafePythonWorkerStacktrace,
          enableAllowEmptyFilesInValidation,
          enableAirlock,
          enableForceSparkValidation};
}

v16::commit::DataScienceCommitV16 upgrade_commit(v15::commit::DataScienceCommitV15 c) {
  auto&& [id, name, enclaveDataRoomId, historyPin, kind] = std::move(c);
  return {std::move(id), std::move(name), std::move(enclaveDataRoomId), std::move(historyPin), std::move(kind)};
}

}  // namespace

std::pair<::data_room::DataRoom, shared::CommitCompileContextV15> compile_configuration(
    DataScienceDataRoomConfigurationV15 configuration, bool interactive) {
  return v16::data_room::detail::compile_configuration<15>(std::move(configuration), interactive);
}

v16::data_room::DataScienceDataRoomV16 upgrade(DataScienceDataRoomV15 room) {
  if (auto* configuration = std::get_if<DataScienceDataRoomConfigurationV15>(&room)) {
    return v16::data_room::DataScienceDataRoomV16(upgrade_configuration(std::move(*configuration)));
  }
  auto& interactive = std::get<InteractiveDataScienceDataRoomV15>(room);
  v16::data_room::InteractiveDataScienceDataRoomV16 out;
  out.initialConfiguration = upgrade_configuration(std::move(interactive.initialConfiguration));
  out.commits.reserve(interactive.commits.size());
  for (auto& commit : interactive.commits) out.commits.push_back(upgrade_commit(std::move(commit)));
  out.enableAutomergeFeature = interactive.enableAutomergeFeature;
  return v16::data_room::DataScienceDataRoomV16(std::move(out));
}

}  // namespace kvl::data_science::v15::data_room

namespace kvl {

using Room15 = Compile<data_science::v15::data_room::DataScienceDataRoomV15>;

data_science::RoomCompileResult<15> Room15::compile(Room room) {
  return data_science::v16::data_room::detail::compile_room<15>(std::move(room));
}

Room15::Room Room15::verify(data_science::LowLevelDataRoom given, Room room) {
  return data_science::v16::data_room::detail::verify_room<15>(std::move(given), std::move(room));
}

}  // namespace kvl
