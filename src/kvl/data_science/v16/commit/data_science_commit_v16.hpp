// Compile and verify of a version-16 commit against the commit compile
// context of its room.
#pragma once

#include "kvl/data_science/compile.hpp"
#include "kvl/data_science/v9/shared/room_records.hpp"
#include "kvl/data_science/versions.hpp"
#include "kvl/proto/data_room.pb.hpp"

namespace kvl {

template <>
struct Compile<data_science::v16::commit::DataScienceCommitV16> {
  using Commit = data_science::v16::commit::DataScienceCommitV16;
  using Context = data_science::v16::shared::CommitCompileContextV16;

  // The configuration commit of the commit and the context advanced by it.
  // Throws CompileError; the context is then dropped.
  static data_science::CommitCompileResult<16> compile(Commit commit, Context context);

  // Compiles the commit against the context and compares the result with
  // the given configuration commit. Throws VerificationError. The context
  // is dropped either way.
  static Commit verify(Commit commit, ::data_room::ConfigurationCommit given, Context context);
};

}  // namespace kvl
