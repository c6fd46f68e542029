// A data science room of any version: {"v4": room} to {"v16": room}.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kvl/data_science/compile.hpp"
#include "kvl/data_science/shared/commit_compile_context.hpp"
#include "kvl/data_science/versions.hpp"
#include "kvl/json/json.hpp"
#include "kvl/room_encoding/room_encoding.hpp"
#include "kvl/versioned/versioned.hpp"

namespace kvl::data_science::data_room {

// Alternative i is the room of version 4 + i.
struct DataScienceDataRoom : versioned::Versioned<DataScienceDataRoom, Versions, RoomOf> {
  using Versioned::Versioned;
  static constexpr auto kvl_json() { return json_form("DataScienceDataRoom"); }

  // The JSON reader and writer, compiled once here so that callers need not
  // instantiate the whole model (kvl::json::from_text<DataScienceDataRoom> etc. work too).
  // Whole text; only whitespace may follow. Throw kvl::json::Error.
  static DataScienceDataRoom from_text(std::string_view text);
  static DataScienceDataRoom from_bytes(std::string_view bytes);
  std::string to_json_text() const;
  // The same text appended to `out`.
  void append_json_text(std::string& out) const;

  // The room converted one version at a time to the newest version.
  static DataScienceDataRoom upgrade_to_latest(DataScienceDataRoom room);
};

// The four values of a room compile.
struct DataScienceDataRoomCompileOutput {
  room_encoding::EncodedRoom data_room;  // length-delimited data_room::DataRoom, to be written out by the holder
  std::vector<std::string> commits;  // length-delimited data_room::ConfigurationCommit each
  room_encoding::KeptText high_level;  // the room's JSON as the writer writes it
  shared::CommitCompileContext commit_context;
};

}  // namespace kvl::data_science::data_room

namespace kvl {

template <>
struct Compile<data_science::data_room::DataScienceDataRoom> {
  using Room = data_science::data_room::DataScienceDataRoom;
  using Output = data_science::data_room::DataScienceDataRoomCompileOutput;

  // Throws CompileError. `input_size`, the size of the JSON text the room
  // was read from, sizes the buffer of the output's text (which is about
  // as long); 0 when unknown.
  static Output compile(Room room, std::size_t input_size = 0);

  // Decodes the low-level room and commits (each length-delimited), reads
  // the high-level JSON and has the room's version compare them. Throws
  // VerificationError; gives the room as read.
  static Room verify(std::string_view low_level_data_room, std::vector<std::string> low_level_commits,
                     std::string_view high_level);
};

}  // namespace kvl

// Read and written by the steps made in data_science_data_room.cpp.
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::data_room::DataScienceDataRoom);
