// What the commit compile context of each version holds.
#pragma once

#include "kvl/data_science/shared/commit_compile_context.hpp"
#include "kvl/data_science/shared/history.hpp"
#include "kvl/data_science/node_model_v2/model.hpp"
#include "kvl/data_science/node_model_v6/model.hpp"
#include "kvl/data_science/node_model_v9/room_records.hpp"

namespace kvl::data_science::shared {

// Per version: the commit record kept in the history and the node kept in
// the node map.
template <unsigned N>
struct ContextTypes;
template <unsigned N>
  requires(N >= node_model_v2::kFirstVersion && N <= node_model_v2::kLastVersion)
struct ContextTypes<N> {
  using Commit = node_model_v2::DataScienceCommitModel<N>;
  using Node = node_model_v2::NodeV2;
};
template <unsigned N>
  requires(N >= node_model_v6::kFirstVersion && N <= node_model_v6::kLastVersion)
struct ContextTypes<N> {
  using Commit = node_model_v6::DataScienceCommitModel<N>;
  using Node = node_model_v6::NodeV6;
};
template <unsigned N>
  requires(N >= 9 && N <= 16)
struct ContextTypes<N> {
  using Commit = node_model_v9::DataScienceCommitModel<N>;
  using Node = node_model_v9::NodeV9;
};

template <unsigned N>
struct CommitCompileContextState
    : CommitCompileContextFields<typename ContextTypes<N>::Commit, typename ContextTypes<N>::Node> {};

}  // namespace kvl::data_science::shared
