// The data science room versions "v4" to "v16": per version, its record
// types and its compiler. The dispatch of rooms and commits reads only this
// table; a version's compile, verify and upgrade are plugged in here, by
// specialising VersionCompiler<N> in the version's own module and including
// it below.
#pragma once

#include <string>
#include <vector>

#include "kvl/data_science/shared/commit_compile_context.hpp"
#include "kvl/data_science/shared/unmodelled.hpp"
#include "kvl/data_science/v9/shared/room_records.hpp"
#include "kvl/error/error.hpp"
#include "kvl/proto/data_room.pb.hpp"

namespace kvl::data_science {

inline constexpr unsigned kOldestVersion = 4;
inline constexpr unsigned kNewestVersion = 16;

// The record types of version N.
template <unsigned N>
struct VersionTypes {
  using Room = shared::UnmodelledRoom<N>;
  using Commit = shared::UnmodelledCommit<N>;
};
template <unsigned N>
  requires(N >= 9 && N <= 16)
struct VersionTypes<N> {
  using Room = v9::shared::DataScienceDataRoomModel<N>;
  using Commit = v9::shared::DataScienceCommitModel<N>;
};

template <unsigned N>
using RoomOf = typename VersionTypes<N>::Room;
template <unsigned N>
using CommitOf = typename VersionTypes<N>::Commit;
template <unsigned N>
using ContextOf = shared::VersionedCommitCompileContext<N>;

// What the room compile of version N gives.
template <unsigned N>
struct RoomCompileResult {
  ::data_room::DataRoom data_room;
  std::vector<::data_room::ConfigurationCommit> commits;
  ContextOf<N> context;
};

// What the commit compile of version N gives.
template <unsigned N>
struct CommitCompileResult {
  CommitOf<N> commit;
  ::data_room::ConfigurationCommit configuration_commit;
  ContextOf<N> context;
};

// The decoded low-level room that a room verify compares against.
struct LowLevelDataRoom {
  ::data_room::DataRoom data_room;
  std::vector<::data_room::ConfigurationCommit> commits;
};

inline std::string version_tag(unsigned n) { return "v" + std::to_string(n); }

// The compiler of version N. Versions whose compiler is not part of this
// build refuse every operation with a CompileError naming the version
// (verify: wrapped as the compile failure of its recompilation).
template <unsigned N>
struct VersionCompiler {
  static constexpr bool available = false;
  // Whether verify is exactly: recompile the room, then compare its data
  // room and commits with the given ones (the room verify may then skip
  // decoding given messages that equal the recompiled encoding).
  static constexpr bool verifies_by_recompiling = false;

  static error::CompileError refusal(const char* what, const char* operation) {
    return error::CompileError(std::string("Data science ") + what + " of version " + version_tag(N) +
                               " cannot be " + operation + " yet");
  }
  [[noreturn]] static void refuse(const char* what, const char* operation) { throw refusal(what, operation); }
  [[noreturn]] static void refuse_verify(const char* what) {
    throw error::VerificationError::encoding(refusal(what, "compiled"));
  }

  static RoomCompileResult<N> compile(RoomOf<N>) { refuse("rooms", "compiled"); }
  static RoomOf<N> verify(LowLevelDataRoom, RoomOf<N>) { refuse_verify("rooms"); }
  static RoomOf<N + 1> upgrade(RoomOf<N>)
    requires(N < kNewestVersion)
  {
    refuse("rooms", "upgraded");
  }
  static CommitCompileResult<N> compile_commit(CommitOf<N>, ContextOf<N>) { refuse("commits", "compiled"); }
  static CommitOf<N> verify_commit(::data_room::ConfigurationCommit, CommitOf<N>, ContextOf<N>) {
    refuse_verify("commits");
  }
};

// The version compilers that exist are included here, each specialising
// VersionCompiler<N> for its version.

}  // namespace kvl::data_science

#include "kvl/data_science/v15/data_room/version_compiler.hpp"
#include "kvl/data_science/v16/data_room/version_compiler.hpp"
