// The data science room versions "v4" to "v16": per version, its records
// (VersionTypes<N>) and its compiler (VersionCompiler<N>). A version with a
// traits block (version_traits.hpp) compiles through the engine; the others
// refuse. The dispatch of rooms and commits reads only this table.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kvl/data_science/shared/commit_compile_context.hpp"
#include "kvl/data_science/version_range.hpp"
#include "kvl/data_science/node_model_v2/model.hpp"
#include "kvl/data_science/node_model_v6/model.hpp"
#include "kvl/data_science/node_model_v9/room_records.hpp"
#include "kvl/data_science/version_traits.hpp"
#include "kvl/error/error.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/room_encoding/room_encoding.hpp"
#include "kvl/versioned/same_shape.hpp"
#include "kvl/versioned/versioned.hpp"

namespace kvl::data_science {


inline constexpr unsigned kOldestVersion = Versions::first;
inline constexpr unsigned kNewestVersion = Versions::last;

// The records of version N: versions 4 and 5 are the version-2 node
// model's, versions 6 to 8 the version-6 node model's, versions 9 to 16 the
// version-9 node model's.
template <unsigned N>
struct VersionTypes;
template <unsigned N>
  requires(N >= node_model_v2::kFirstVersion && N <= node_model_v2::kLastVersion)
struct VersionTypes<N> {
  using Room = node_model_v2::DataScienceDataRoomModel<N>;
  using Commit = node_model_v2::DataScienceCommitModel<N>;
};
template <unsigned N>
  requires(N >= node_model_v6::kFirstVersion && N <= node_model_v6::kLastVersion)
struct VersionTypes<N> {
  using Room = node_model_v6::DataScienceDataRoomModel<N>;
  using Commit = node_model_v6::DataScienceCommitModel<N>;
};
template <unsigned N>
  requires(N >= node_model_v9::kFirstVersion)
struct VersionTypes<N> {
  using Room = node_model_v9::DataScienceDataRoomModel<N>;
  using Commit = node_model_v9::DataScienceCommitModel<N>;
};

template <unsigned N>
using RoomOf = typename VersionTypes<N>::Room;
template <unsigned N>
using CommitOf = typename VersionTypes<N>::Commit;
template <unsigned N>
using ContextOf = shared::VersionedCommitCompileContext<N>;

// What the room compile of version N gives. A compile that writes its
// room into an element stream writes its commits straight to bytes too:
// their encodings (length-delimited) are then in encoded_commits, and
// commits is empty.
template <unsigned N>
struct RoomCompileResult {
  ::data_room::DataRoom data_room;
  std::vector<::data_room::ConfigurationCommit> commits;
  std::vector<std::string> encoded_commits;
  ContextOf<N> context;
};

// The same with the data room and the commits encoded (length-delimited).
template <unsigned N>
struct EncodedRoomCompileResult {
  room_encoding::EncodedRoom data_room;
  std::vector<std::string> commits;
  ContextOf<N> context;
};

// What the commit compile of version N gives.
template <unsigned N>
struct CommitCompileResult {
  CommitOf<N> commit;
  ::data_room::ConfigurationCommit configuration_commit;
  ContextOf<N> context;
};

// The same with the configuration commit encoded (length-delimited).
template <unsigned N>
struct EncodedCommitCompileResult {
  CommitOf<N> commit;
  std::string configuration_commit;
  ContextOf<N> context;
};

// The decoded low-level room that a room verify compares against.
struct LowLevelDataRoom {
  ::data_room::DataRoom data_room;
  std::vector<::data_room::ConfigurationCommit> commits;
};

using versioned::version_tag;

// The compiler of a version without traits: every operation is refused with
// a CompileError naming the version (verify: wrapped as the compile failure
// of its recompilation), except the upgrade of a version whose records are
// the version-9 node model's: the next version's records are the same shape,
// so every field and commit is carried over, and a stored room reaches the
// newest version through versions not compiled yet.
template <unsigned N, bool = Compiled<N>>
struct VersionCompiler {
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
  static EncodedRoomCompileResult<N> compile_encoded(RoomOf<N>) { refuse("rooms", "compiled"); }
  static bool compiles_to(const RoomOf<N>&, std::string_view, const std::vector<std::string>&) {
    refuse("rooms", "compiled");
  }
  static RoomOf<N> verify(LowLevelDataRoom, RoomOf<N>) { refuse_verify("rooms"); }
  static RoomOf<N + 1> upgrade(RoomOf<N> room)
    requires(N < kNewestVersion)
  {
    if constexpr (N >= node_model_v9::kFirstVersion) {
      return versioned::same_shape<RoomOf<N + 1>>(std::move(room));
    } else {
      refuse("rooms", "upgraded");
    }
  }
  static CommitCompileResult<N> compile_commit(CommitOf<N>, ContextOf<N>) { refuse("commits", "compiled"); }
  static EncodedCommitCompileResult<N> compile_commit_encoded(CommitOf<N>, ContextOf<N>) {
    refuse("commits", "compiled");
  }
  static CommitOf<N> verify_commit(::data_room::ConfigurationCommit, CommitOf<N>, ContextOf<N>) {
    refuse_verify("commits");
  }
  // Nothing compiles, so no state has a pin and no pin is changed.
  static std::vector<std::string> commit_pins(const RoomOf<N>&) { return {}; }
  static void repin_commits(RoomOf<N>&, const std::vector<std::string>&) {}
};

// The compiler of a version with traits: the engine's steps (defined in
// engine/version_compiler.hpp, made once for every compiled version in
// engine/versions_v2.cpp, versions_v6.cpp and versions_v9.cpp).
template <unsigned N>
struct VersionCompiler<N, true> {
  static constexpr bool verifies_by_recompiling = VersionTraits<N>::verifies_by_recompiling;

  // The data room, one configuration commit per commit of an interactive
  // room and the context after the last commit. Throws CompileError.
  static RoomCompileResult<N> compile(RoomOf<N> room);
  // The same with the data room and the commits encoded as they are
  // compiled (no message tree of them built).
  static EncodedRoomCompileResult<N> compile_encoded(RoomOf<N> room);
  // Whether the room, only read, compiles to exactly the given encodings:
  // `given_room` starts with the data room's length-delimited encoding and
  // each given commit with its commit's (verify by recompiling). The
  // elements are compared as they are encoded, never held as one encoding.
  // Throws CompileError.
  static bool compiles_to(const RoomOf<N>& room, std::string_view given_room,
                          const std::vector<std::string>& given_commits);
  // Compiles the room and compares the result with the given data room and
  // commits. Throws VerificationError.
  static RoomOf<N> verify(LowLevelDataRoom given, RoomOf<N> room);
  // The same room as a room of version N + 1. Never fails.
  static RoomOf<N + 1> upgrade(RoomOf<N> room)
    requires(N < kNewestVersion);
  // The configuration commit of the commit and the context advanced by it.
  // Throws CompileError; the context is then dropped.
  static CommitCompileResult<N> compile_commit(CommitOf<N> commit, ContextOf<N> context);
  // The same with the configuration commit encoded as it is compiled (no
  // message of it built).
  static EncodedCommitCompileResult<N> compile_commit_encoded(CommitOf<N> commit, ContextOf<N> context);
  // Compiles the commit against the context and compares the result with
  // the given configuration commit. Throws VerificationError.
  static CommitOf<N> verify_commit(::data_room::ConfigurationCommit given, CommitOf<N> commit,
                                   ContextOf<N> context);
  // The pin of the state after each commit of an interactive room, in
  // order, as this version compiles the room, up to the first commit it
  // refuses (none for a static room or a refused initial configuration).
  // None either for a room of fewer than two commits: only a later commit
  // of the room could name such a state. Never throws CompileError.
  static std::vector<std::string> commit_pins(const RoomOf<N>& room);
  // Makes the commits of an interactive room name the states as this
  // version compiles them: `pins_before` are the pins of the states after
  // its commits as another compile of the same commits named them
  // (commit_pins of the version the room was upgraded from). A commit
  // whose pin is the one that compile gave the state after commit k gets
  // the pin this version gives that state; every other pin stays as it is
  // written. Commits are compiled in order, each after its pin is set, up
  // to the first one refused. Never throws CompileError.
  static void repin_commits(RoomOf<N>& room, const std::vector<std::string>& pins_before);
};

}  // namespace kvl::data_science

// Each version's records are read and written, and its compiler made, in
// the file of its node model's versions (engine/versions_v2.cpp,
// versions_v6.cpp, versions_v9.cpp); every other file only calls them.
#define KVL_DS_VERSION_MADE_ELSEWHERE(N)                    \
  KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::RoomOf<N>);   \
  KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::CommitOf<N>); \
  extern template struct kvl::data_science::VersionCompiler<N>
KVL_DS_VERSION_MADE_ELSEWHERE(4);
KVL_DS_VERSION_MADE_ELSEWHERE(5);
KVL_DS_VERSION_MADE_ELSEWHERE(6);
KVL_DS_VERSION_MADE_ELSEWHERE(7);
KVL_DS_VERSION_MADE_ELSEWHERE(8);
KVL_DS_VERSION_MADE_ELSEWHERE(9);
KVL_DS_VERSION_MADE_ELSEWHERE(10);
KVL_DS_VERSION_MADE_ELSEWHERE(11);
KVL_DS_VERSION_MADE_ELSEWHERE(12);
KVL_DS_VERSION_MADE_ELSEWHERE(13);
KVL_DS_VERSION_MADE_ELSEWHERE(14);
KVL_DS_VERSION_MADE_ELSEWHERE(15);
KVL_DS_VERSION_MADE_ELSEWHERE(16);
#undef KVL_DS_VERSION_MADE_ELSEWHERE
