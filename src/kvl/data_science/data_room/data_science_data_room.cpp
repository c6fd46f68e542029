#include "kvl/data_science/data_room/data_science_data_room.hpp"

#include <string_view>
#include <utility>

#include "kvl/data_science/engine/version_compiler.hpp"
#include "kvl/proto/arena.hpp"
#include "kvl/proto/codec.hpp"
#include "kvl/proto/decode_error.hpp"
#include "kvl/room_encoding/room_encoding.hpp"

namespace kvl::data_science::data_room {

DataScienceDataRoom DataScienceDataRoom::upgrade_to_latest(DataScienceDataRoom room) {
  if (room.version() == kNewestVersion) return room;
  // A commit's pin names a state of the room by the bytes its version
  // compiled the commits before it to; the newest version may compile them
  // to other bytes. So the pins of the states as the room's own version
  // names them are taken first, and each commit that names one of those
  // states is made to name it as the newest version does. A pin that names
  // no state stays as written; a room whose pins the newest version
  // already takes keeps every pin.
  const auto pins_before = std::as_const(room).visit_version([](auto n, const auto& record) {
    return VersionCompiler<decltype(n)::value>::commit_pins(record);
  });
  auto upgraded = versioned::upgrade_to_latest(std::move(room), [](auto n, auto record) {
    return VersionCompiler<decltype(n)::value>::upgrade(std::move(record));
  });
  if (!pins_before.empty()) {
    VersionCompiler<kNewestVersion>::repin_commits(std::get<Versions::index_of(kNewestVersion)>(upgraded),
                                                   pins_before);
  }
  return upgraded;
}

DataScienceDataRoom DataScienceDataRoom::from_text(std::string_view text) { return json::from_text<DataScienceDataRoom>(text); }
DataScienceDataRoom DataScienceDataRoom::from_bytes(std::string_view bytes) { return json::from_bytes<DataScienceDataRoom>(bytes); }
std::string DataScienceDataRoom::to_json_text() const { return json::to_string(*this); }
void DataScienceDataRoom::append_json_text(std::string& out) const { json::append_to(*this, out); }

}  // namespace kvl::data_science::data_room

namespace kvl {

using data_science::VersionCompiler;
using data_science::data_room::DataScienceDataRoom;
using data_science::data_room::DataScienceDataRoomCompileOutput;

DataScienceDataRoomCompileOutput Compile<DataScienceDataRoom>::compile(DataScienceDataRoom room, std::size_t input_size) {
  DataScienceDataRoomCompileOutput output;
  try {
    // Written into a buffer the thread kept from an earlier room where it
    // has one large enough, sized from the input (the written text is
    // about as long; a longer one grows the buffer as usual).
    std::string text = room_encoding::KeptText::storage(input_size + input_size / 16 + 256);
    room.append_json_text(text);
    output.high_level = room_encoding::KeptText(std::move(text));
  } catch (const json::Error& e) {
    throw error::CompileError("failed to serialize DataScienceDataRoom into JSON: " + e.debug());
  }
  std::move(room).visit_version([&](auto n, auto&& record) {
    constexpr unsigned N = decltype(n)::value;
    // The room's message tree lives only until it is encoded: its objects
    // are cut from a few arena chunks and released with them.
    proto::detail::MessageArena arena;
    auto result = VersionCompiler<N>::compile_encoded(std::move(record));
    output.data_room = std::move(result.data_room);
    output.commits = std::move(result.commits);
    output.commit_context.emplace<data_science::Versions::index_of(N)>(std::move(result.context));
  });
  return output;
}

DataScienceDataRoom Compile<DataScienceDataRoom>::verify(std::string_view low_level_data_room,
                                                         std::vector<std::string> low_level_commits,
                                                         std::string_view high_level) {
  using error::VerificationError;
  // The given messages are decoded only when needed, but their decode
  // errors still come before every other error. They are only compared and
  // printed while the given bytes live, so their configurations stay in them.
  constexpr proto::DecodeOptions kViewInput{.blobs_view_input = true};
  auto decode_given = [&] {
    data_science::LowLevelDataRoom low_level;
    try {
      low_level.data_room = proto::decode_length_delimited<::data_room::DataRoom>(low_level_data_room, kViewInput);
    } catch (const proto::DecodeError& e) {
      throw VerificationError::message("failed to decode DataRoom: " + e.debug());
    }
    low_level.commits.reserve(low_level_commits.size());
    for (const auto& bytes : low_level_commits) {
      try {
        low_level.commits.push_back(proto::decode_length_delimited<::data_room::ConfigurationCommit>(bytes, kViewInput));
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
  return std::move(room).visit_version([&](auto n, auto&& record) -> DataScienceDataRoom {
    constexpr unsigned N = decltype(n)::value;
    using Compiler = VersionCompiler<N>;
    if constexpr (Compiler::verifies_by_recompiling) {
      proto::detail::MessageArena arena;
      const bool same = versioned::recompiles_to(
          [&] { return Compiler::compiles_to(record, low_level_data_room, low_level_commits); },
          [](bool matches) { return matches; });
      if (same) return DataScienceDataRoom::of<N>(std::move(record));
    }
    return DataScienceDataRoom::of<N>(Compiler::verify(decode_given(), std::move(record)));
  });
}

}  // namespace kvl

#if defined(__clang__) && __clang_major__ < 15 && defined(__GLIBCXX__)
// clang 14 emits the vtables of these shared-pointer control blocks of the
// version-4 records in this file but leaves their virtual functions
// undefined, so that nothing linking this library links; defining the
// control blocks here gives it both. Nothing else changes.
namespace kvl::data_science::data_room::detail {
using V2History = shared::CommitHistory<node_model_v2::DataScienceCommitModel<4>>;
}  // namespace kvl::data_science::data_room::detail

#define KVL_DEFINE_CONTROL_BLOCK(...) \
  template class std::_Sp_counted_ptr_inplace<__VA_ARGS__, std::allocator<void>, __gnu_cxx::__default_lock_policy>
KVL_DEFINE_CONTROL_BLOCK(const kvl::data_science::node_model_v2::NodeV2);
KVL_DEFINE_CONTROL_BLOCK(const kvl::data_science::data_room::detail::V2History::Entry);
KVL_DEFINE_CONTROL_BLOCK(kvl::data_science::data_room::detail::V2History::Store);
KVL_DEFINE_CONTROL_BLOCK(kvl::data_science::node_model_v2::NodeMap);
KVL_DEFINE_CONTROL_BLOCK(kvl::data_science::node_model_v2::NodeMap::Layer);
KVL_DEFINE_CONTROL_BLOCK(kvl::data_science::shared::EnclaveSpecificationContexts);
#undef KVL_DEFINE_CONTROL_BLOCK
#endif

// The JSON reading and writing steps of the records declared in data_science_data_room.hpp,
// made once here for every file that reads or writes them.
KVL_JSON_STEPS_HERE(kvl::data_science::data_room::DataScienceDataRoom);
