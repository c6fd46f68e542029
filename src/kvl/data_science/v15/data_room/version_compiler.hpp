// The version-15 entry of the data science version table: room compile and
// verify, commit compile and verify, and the upgrade to version 16.
//
// This header needs nothing but the table itself, so that the table can
// include it whatever was included first.
#pragma once

#include "kvl/data_science/versions.hpp"

namespace kvl::data_science {

template <>
struct VersionCompiler<15> {
  static constexpr bool available = true;
  static constexpr bool verifies_by_recompiling = true;  // verify_room
  static RoomCompileResult<15> compile(RoomOf<15> room);
  static RoomOf<15> verify(LowLevelDataRoom given, RoomOf<15> room);
  static RoomOf<16> upgrade(RoomOf<15> room);
  static CommitCompileResult<15> compile_commit(CommitOf<15> commit, ContextOf<15> context);
  static CommitOf<15> verify_commit(::data_room::ConfigurationCommit given, CommitOf<15> commit,
                                    ContextOf<15> context);
};

}  // namespace kvl::data_science
