#include "kvl/data_science/v16/data_room/version_compiler.hpp"

#include <utility>

#include "kvl/data_science/v16/commit/data_science_commit_v16.hpp"
#include "kvl/data_science/v16/data_room/data_science_data_room_v16.hpp"

namespace kvl::data_science {

using RoomCompile16 = Compile<v16::data_room::DataScienceDataRoomV16>;
using CommitCompile16 = Compile<v16::commit::DataScienceCommitV16>;

RoomCompileResult<16> VersionCompiler<16>::compile(RoomOf<16> room) { return RoomCompile16::compile(std::move(room)); }

RoomOf<16> VersionCompiler<16>::verify(LowLevelDataRoom given, RoomOf<16> room) {
  return RoomCompile16::verify(std::move(given), std::move(room));
}

CommitCompileResult<16> VersionCompiler<16>::compile_commit(CommitOf<16> commit, ContextOf<16> context) {
  return CommitCompile16::compile(std::move(commit), std::move(context));
}

CommitOf<16> VersionCompiler<16>::verify_commit(::data_room::ConfigurationCommit given, CommitOf<16> commit,
                                                ContextOf<16> context) {
  return CommitCompile16::verify(std::move(commit), std::move(given), std::move(context));
}

}  // namespace kvl::data_science
