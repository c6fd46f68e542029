// A data science room of any version: {"v4": room} to {"v16": room}.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kvl/data_science/compile.hpp"
#include "kvl/data_science/shared/commit_compile_context.hpp"
#include "kvl/data_science/versions.hpp"
#include "kvl/json/json.hpp"

namespace kvl::data_science::data_room {

// Alternative i is the room of version 4 + i.
struct DataScienceDataRoom
    : std::variant<v4::data_room::DataScienceDataRoomV4, v5::data_room::DataScienceDataRoomV5,
                   v6::data_room::DataScienceDataRoomV6, v7::data_room::DataScienceDataRoomV7,
                   v8::data_room::DataScienceDataRoomV8, v9::data_room::DataScienceDataRoomV9,
                   v10::data_room::DataScienceDataRoomV10, v11::data_room::DataScienceDataRoomV11,
                   v12::data_room::DataScienceDataRoomV12, v13::data_room::DataScienceDataRoomV13,
                   v14::data_room::DataScienceDataRoomV14, v15::data_room::DataScienceDataRoomV15,
                   v16::data_room::DataScienceDataRoomV16> {
  using variant::variant;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<DataScienceDataRoom>("DataScienceDataRoom",
        newtype_variant("v4", "V4"), newtype_variant("v5", "V5"), newtype_variant("v6", "V6"),
        newtype_variant("v7", "V7"), newtype_variant("v8", "V8"), newtype_variant("v9", "V9"),
        newtype_variant("v10", "V10"), newtype_variant("v11", "V11"), newtype_variant("v12", "V12"),
        newtype_variant("v13", "V13"), newtype_variant("v14", "V14"), newtype_variant("v15", "V15"),
        newtype_variant("v16", "V16"));
  }

  unsigned version() const { return static_cast<unsigned>(index()) + kOldestVersion; }

  // The JSON reader and writer, compiled once here so that callers need not
  // instantiate the whole model (kvl::json::from_text<DataScienceDataRoom> etc. work too).
  // Whole text; only whitespace may follow. Throw kvl::json::Error.
  static DataScienceDataRoom from_text(std::string_view text);
  static DataScienceDataRoom from_bytes(std::string_view bytes);
  std::string to_json_text() const;

  // The room converted one version at a time to the newest version.
  static DataScienceDataRoom upgrade_to_latest(DataScienceDataRoom room);
};

// The four values of a room compile.
struct DataScienceDataRoomCompileOutput {
  std::string data_room;             // length-delimited data_room::DataRoom
  std::vector<std::string> commits;  // length-delimited data_room::ConfigurationCommit each
  std::string high_level;            // the room's JSON as the writer writes it
  shared::CommitCompileContext commit_context;
};

}  // namespace kvl::data_science::data_room

namespace kvl {

template <>
struct Compile<data_science::data_room::DataScienceDataRoom> {
  using Room = data_science::data_room::DataScienceDataRoom;
  using Output = data_science::data_room::DataScienceDataRoomCompileOutput;

  // Throws CompileError.
  static Output compile(Room room);

  // Decodes the low-level room and commits (each length-delimited), reads
  // the high-level JSON and has the room's version compare them. Throws
  // VerificationError; gives the room as read.
  static Room verify(std::string low_level_data_room, std::vector<std::string> low_level_commits,
                     std::string high_level);
};

}  // namespace kvl
