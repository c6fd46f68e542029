// The compiler of every version with traits: VersionCompiler<N> (declared in
// versions.hpp) calls the engine directly. Made once for every compiled
// version, in the file of its node model's versions (versions_v2.cpp,
// versions_v6.cpp, versions_v9.cpp).
#pragma once

#include <utility>

#include "kvl/data_science/engine/commit_compiler.hpp"
#include "kvl/data_science/engine/room_compiler.hpp"
#include "kvl/data_science/versions.hpp"
#include "kvl/versioned/same_shape.hpp"

namespace kvl::data_science {

template <unsigned N>
RoomCompileResult<N> VersionCompiler<N, true>::compile(RoomOf<N> room) {
  return engine::compile_room<N>(std::move(room));
}

template <unsigned N>
EncodedRoomCompileResult<N> VersionCompiler<N, true>::compile_encoded(RoomOf<N> room) {
  room_encoding::ElementStream stream;
  auto result = engine::compile_room<N>(std::move(room), &stream);
  return {std::move(stream).finish(result.data_room), std::move(result.encoded_commits), std::move(result.context)};
}

template <unsigned N>
bool VersionCompiler<N, true>::compiles_to(const RoomOf<N>& room, std::string_view given_room,
                                     const std::vector<std::string>& given_commits) {
  room_encoding::ElementStream stream(room_encoding::ElementStream::Compare{given_room});
  // The result's context borrows the room's nodes; it dies here, before the room.
  auto result = engine::compile_room<N>(room, &stream);
  if (!std::move(stream).finish_matches(result.data_room) || given_commits.size() != result.encoded_commits.size()) {
    return false;
  }
  for (std::size_t i = 0; i < given_commits.size(); ++i) {
    if (!given_commits[i].starts_with(result.encoded_commits[i])) return false;
  }
  return true;
}

template <unsigned N>
RoomOf<N> VersionCompiler<N, true>::verify(LowLevelDataRoom given, RoomOf<N> room) {
  return engine::verify_room<N>(std::move(given), std::move(room));
}

// The version's own upgrade where its traits give one; else every field and
// every commit carried over unchanged (the records of the two versions are
// one shape, checked when this compiles).
template <unsigned N>
RoomOf<N + 1> VersionCompiler<N, true>::upgrade(RoomOf<N> room)
  requires(N < kNewestVersion)
{
  if constexpr (requires { VersionTraits<N>::upgrade(std::move(room)); }) {
    return VersionTraits<N>::upgrade(std::move(room));
  } else {
    return versioned::same_shape<RoomOf<N + 1>>(std::move(room));
  }
}

template <unsigned N>
CommitCompileResult<N> VersionCompiler<N, true>::compile_commit(CommitOf<N> commit, ContextOf<N> context) {
  return engine::compile_commit<N>(std::move(commit), std::move(context));
}

template <unsigned N>
EncodedCommitCompileResult<N> VersionCompiler<N, true>::compile_commit_encoded(CommitOf<N> commit,
                                                                             ContextOf<N> context) {
  return engine::compile_commit_encoded<N>(std::move(commit), std::move(context));
}

template <unsigned N>
CommitOf<N> VersionCompiler<N, true>::verify_commit(::data_room::ConfigurationCommit given, CommitOf<N> commit,
                                              ContextOf<N> context) {
  return engine::verify_commit<N>(std::move(commit), std::move(given), std::move(context));
}

}  // namespace kvl::data_science

// In the file that makes version N (see versions.hpp): the reading and
// writing steps of its room and commit records and its compiler.
#define KVL_DS_VERSION_MADE_HERE(N)                    \
  KVL_JSON_STEPS_HERE(kvl::data_science::RoomOf<N>);   \
  KVL_JSON_STEPS_HERE(kvl::data_science::CommitOf<N>); \
  template struct kvl::data_science::VersionCompiler<N>
