// The version-16 entry of the data science version table: room compile and
// verify and commit compile and verify. Version 16 is the newest version;
// it has no upgrade.
//
// This header needs nothing but the table itself, so that the table can
// include it whatever was included first.
#pragma once

#include "kvl/data_science/versions.hpp"

namespace kvl::data_science {

template <>
struct VersionCompiler<16> {
  static constexpr bool available = true;
  static constexpr bool verifies_by_recompiling = true;  // verify_room
  static RoomCompileResult<16> compile(RoomOf<16> room);
  static RoomOf<16> verify(LowLevelDataRoom given, RoomOf<16> room);
  static CommitCompileResult<16> compile_commit(CommitOf<16> commit, ContextOf<16> context);
  static CommitOf<16> verify_commit(::data_room::ConfigurationCommit given, CommitOf<16> commit,
                                    ContextOf<16> context);
};

}  // namespace kvl::data_science
