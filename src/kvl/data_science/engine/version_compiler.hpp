// The compiler of every version with traits: VersionCompiler<N> (declared in
// versions.hpp) calls the engine directly. Made once for every compiled
// version, in the file of its node model's versions (versions_v2.cpp,
// versions_v6.cpp, versions_v9.cpp).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kvl/codec/hex.hpp"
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

template <unsigned N>
std::vector<std::string> VersionCompiler<N, true>::commit_pins(const RoomOf<N>& room) {
  std::vector<std::string> pins;
  const auto* interactive = std::get_if<typename RoomOf<N>::Interactive>(&room);
  if (interactive == nullptr || interactive->commits.size() < 2) return pins;
  engine::walk_commits<N>(room, [](const CommitOf<N>&) {}, [&](const shared::Pin& pin) { pins.push_back(pin); });
  return pins;
}

template <unsigned N>
void VersionCompiler<N, true>::repin_commits(RoomOf<N>& room, const std::vector<std::string>& pins_before) {
  // The state each of those pins names: k for the state after commit k.
  std::unordered_map<std::string_view, std::size_t> state_of;
  state_of.reserve(pins_before.size());
  for (std::size_t k = 0; k < pins_before.size(); ++k) state_of.try_emplace(pins_before[k], k + 1);
  std::vector<shared::Pin> pins;  // this version's, of the states made so far
  pins.reserve(pins_before.size());
  engine::walk_commits<N>(
      room,
      [&](CommitOf<N>& commit) {
        std::string pin;
        try {
          pin = codec::hex_decode(commit.historyPin);
        } catch (const codec::HexError&) {
          return;  // the commit's compile refuses it
        }
        const auto state = state_of.find(pin);
        if (state == state_of.end() || state->second > pins.size()) return;
        const shared::Pin& now = pins[state->second - 1];
        if (now != pin) commit.historyPin = codec::hex_encode(now);
      },
      [&](const shared::Pin& pin) { pins.push_back(pin); });
}

}  // namespace kvl::data_science

// In the file that makes version N (see versions.hpp): the reading and
// writing steps of its room and commit records and its compiler.
#define KVL_DS_VERSION_MADE_HERE(N)                    \
  KVL_JSON_STEPS_HERE(kvl::data_science::RoomOf<N>);   \
  KVL_JSON_STEPS_HERE(kvl::data_science::CommitOf<N>); \
  template struct kvl::data_science::VersionCompiler<N>
