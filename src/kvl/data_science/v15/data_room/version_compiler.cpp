#include "kvl/data_science/v15/data_room/version_compiler.hpp"

#include <utility>

#include "kvl/data_science/v15/commit/data_science_commit_v15.hpp"
#include "kvl/data_science/v15/data_room/data_science_data_room_v15.hpp"

namespace kvl::data_science {

using RoomCompile15 = Compile<v15::data_room::DataScienceDataRoomV15>;
using CommitCompile15 = Compile<v15::commit::DataScienceCommitV15>;

RoomCompileResult<15> VersionCompiler<15>::compile(RoomOf<15> room) { return RoomCompile15::compile(std::move(room)); }

RoomOf<15> VersionCompiler<15>::verify(LowLevelDataRoom given, RoomOf<15> room) {
  return RoomCompile15::verify(std::move(given), std::move(room));
}

RoomOf<16> VersionCompiler<15>::upgrade(RoomOf<15> room) { return v15::data_room::upgrade(std::move(room)); }

CommitCompileResult<15> VersionCompiler<15>::compile_commit(CommitOf<15> commit, ContextOf<15> context) {
  return CommitCompile15::compile(std::move(commit), std::move(context));
}

CommitOf<15> VersionCompiler<15>::verify_commit(::data_room::ConfigurationCommit given, CommitOf<15> commit,
                                                ContextOf<15> context) {
  return CommitCompile15::verify(std::move(commit), std::move(given), std::move(context));
}

}  // namespace kvl::data_science
