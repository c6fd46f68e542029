// Compile and verify of a version-15 commit against the commit compile
// context of its room; the same steps as version 16 with the version-15
// node compiler.
#pragma once

#include "kvl/data_science/compile.hpp"
#include "kvl/data_science/v9/shared/room_records.hpp"
#include "kvl/data_science/versions.hpp"
#include "kvl/proto/data_room.pb.hpp"

namespace kvl {

template <>
struct Compile<data_science::v15::commit::DataScienceCommitV15> {
  using Commit = data_science::v15::commit::DataScienceCommitV15;
  using Context = data_science::v15::shared::CommitCompileContextV15;

  // Throws CompileError.
  static data_science::CommitCompileResult<15> compile(Commit commit, Context context);
  // Throws VerificationError.
  static Commit verify(Commit commit, ::data_room::ConfigurationCommit given, Context context);
};

}  // namespace kvl
