#include "kvl/data_science/v16/commit/data_science_commit_v16.hpp"

#include <utility>

#include "kvl/data_science/v16/commit/commit_compiler_impl.hpp"

namespace kvl {

using Commit16 = Compile<data_science::v16::commit::DataScienceCommitV16>;

data_science::CommitCompileResult<16> Commit16::compile(Commit commit, Context context) {
  return data_science::v16::commit::detail::compile_commit<16>(std::move(commit), std::move(context));
}

Commit16::Commit Commit16::verify(Commit commit, ::data_room::ConfigurationCommit given, Context context) {
  return data_science::v16::commit::detail::verify_commit<16>(std::move(commit), std::move(given), std::move(context));
}

}  // namespace kvl
