#include "kvl/data_science/v15/commit/data_science_commit_v15.hpp"

#include <utility>

#include "kvl/data_science/v16/commit/commit_compiler_impl.hpp"

namespace kvl {

using Commit15 = Compile<data_science::v15::commit::DataScienceCommitV15>;

data_science::CommitCompileResult<15> Commit15::compile(Commit commit, Context context) {
  return data_science::v16::commit::detail::compile_commit<15>(std::move(commit), std::move(context));
}

Commit15::Commit Commit15::verify(Commit commit, ::data_room::ConfigurationCommit given, Context context) {
  return data_science::v16::commit::detail::verify_commit<15>(std::move(commit), std::move(given), std::move(context));
}

}  // namespace kvl
