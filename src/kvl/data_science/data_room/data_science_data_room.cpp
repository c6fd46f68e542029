#include "kvl/data_science/data_room/data_science_data_room.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "kvl/data_science/dispatch.hpp"
#include "kvl/proto/codec.hpp"
#include "kvl/proto/decode_error.hpp"

namespace kvl::data_science::data_room {

namespace {

template <unsigned N>
DataScienceDataRoom upgrade_from(RoomOf<N> room) {
  if constexpr (N == kNewestVersion) {
    return DataScienceDataRoom(std::in_place_index<N - kOldestVersion>, std::move(room));
  } else {
    return upgrade_from<N + 1>(VersionCompiler<N>::upgrade(std::move(room)));
  }
}

}  // namespace

DataScienceDataRoom DataScienceDataRoom::upgrade_to_latest(DataScienceDataRoom room) {
  const std::size_t index = room.index();
  return detail::with_version(index, [&](auto n) -> DataScienceDataRoom {
    constexpr unsigned N = decltype(n)::value;
    return upgrade_from<N>(std::get<N - kOldestVersion>(std::move(room)));
  });
}

}  // namespace kvl::data_science::data_room

namespace kvl::data_science::data_room {

DataScienceDataRoom DataScienceDataRoom::from_text(std::string_view text) { return json::from_text<DataScienceDataRoom>(text); }
DataScienceDataRoom DataScienceDataRoom::from_bytes(std::string_view bytes) { return json::from_bytes<DataScienceDataRoom>(bytes); }
std::string DataScienceDataRoom::to_json_text() const { return json::to_string(*this); }

}  // namespace kvl::data_science::data_room

namespace kvl {

using data_science::data_room::DataScienceDataRoom;
using data_science::data_room::DataScienceDataRoomCompileOutput;

DataScienceDataRoomCompileOutput Compile<DataScienceDataRoom>::compile(DataScienceDataRoom room) {
  DataScienceDataRoomCompileOutput output;
  try {
    output.high_level = room.to_json_text();
  } catch (const json::Error& e) {
    throw error::CompileError("failed to serialize DataScienceDataRoom into JSON: " + e.debug());
  }
  const std::size_t index = room.index();
  data_science::detail::with_version(index, [&](auto n) {
    constexpr unsigned N = decltype(n)::value;
    auto result = data_science::VersionCompiler<N>::compile(std::get<N - data_science::kOldestVersion>(std::move(room)));
    output.data_room = proto::encode_length_delimited(result.data_room);
    output.commits.reserve(result.commits.size());
    for (const auto& commit : result.commits) output.commits.push_back(proto::encode_length_delimited(commit));
    output.commit_context.emplace<N - data_science::kOldestVersion>(std::move(result.context));
  });
  return output;
}

namespace {

// Whether `given` starts with exactly the length-delimited encoding of
// `message` (bytes after the frame are ignored, as decoding ignores them).
template <proto::Message M>
bool starts_with_encoding(std::string_view given, const M& message) {
  const std::string ours = proto::encode_length_delimited(message);
  return given.substr(0, ours.size()) == ours;
}

// Whether the room recompiles to exactly the given bytes. The encoding is
// canonical and every compiled text is valid UTF-8, so the given messages
// would then decode to the recompiled ones and compare equal: decoding and
// comparing them can be skipped. Every other outcome, compile failures
// included, is left to the full check, which owns the error texts.
template <unsigned N>
bool recompiles_to(const data_science::RoomOf<N>& room, std::string_view data_room,
                   const std::vector<std::string>& commits) {
  std::optional<data_science::RoomCompileResult<N>> compiled;
  try {
    compiled.emplace(data_science::VersionCompiler<N>::compile(room));
  } catch (const error::CompileError&) {
    return false;
  }
  if (compiled->commits.size() != commits.size()) return false;
  if (!starts_with_encoding(data_room, compiled->data_room)) return false;
  for (std::size_t i = 0; i < commits.size(); ++i) {
    if (!starts_with_encoding(commits[i], compiled->commits[i])) return false;
  }
  return true;
}

}  // namespace

DataScienceDataRoom Compile<DataScienceDataRoom>::verify(std::string low_level_data_room,
                                                         std::vector<std::string> low_level_commits,
                                                         std::string high_level) {
  using error::VerificationError;
  // The given messages are decoded only when needed, but their decode
  // errors still come before every other error.
  auto decode_given = [&] {
    data_science::LowLevelDataRoom low_level;
    try {
      low_level.data_room = proto::decode_length_delimited<::data_room::DataRoom>(low_level_data_room);
    } catch (const proto::DecodeError& e) {
      throw VerificationError::message("failed to decode DataRoom: " + e.debug());
    }
    low_level.commits.reserve(low_level_commits.size());
    for (const auto& bytes : low_level_commits) {
      try {
        low_level.commits.push_back(proto::decode_length_delimited<::data_room::ConfigurationCommit>(bytes));
      } catch (const proto::DecodeError& e) {
        throw VerificationError::message("failed to decode ConfigurationCommit: " + e.debug());
      }
    }
    return low_level;
  };
  DataScienceDataRoom room;
  try {
    room = DataScienceDataRoom::from_bytes(high_level);
  } catch (const json::Error& e) {
    decode_given();
    throw VerificationError::message("Failed to decode input: " + e.debug());
  }
  const std::size_t index = room.index();
  return data_science::detail::with_version(index, [&](auto n) -> DataScienceDataRoom {
    constexpr unsigned N = decltype(n)::value;
    constexpr std::size_t I = N - data_science::kOldestVersion;
    using Compiler = data_science::VersionCompiler<N>;
    if constexpr (Compiler::verifies_by_recompiling) {
      if (recompiles_to<N>(std::get<I>(room), low_level_data_room, low_level_commits)) return std::move(room);
    }
    return DataScienceDataRoom(std::in_place_index<I>, Compiler::verify(decode_given(), std::get<I>(std::move(room))));
  });
}

}  // namespace kvl
