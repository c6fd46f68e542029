// The value held by a PyCommitCompileContext: the state an interactive data
// science room carries from one commit compilation to the next.
//
// The binding layer never looks inside it; it only stores it and copies it in
// full on every hand-over (every read of `commit_context`, every use as an
// argument). A copy of the context shares nothing with its source.
#pragma once

#include "kvl/data_science/shared/commit_compile_context.hpp"

namespace kvl::binding {

using CommitContextValue = kvl::data_science::shared::CommitCompileContext;

}  // namespace kvl::binding
