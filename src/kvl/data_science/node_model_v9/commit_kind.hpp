// What a commit of versions 9 to 16 does: it adds one computation.
#pragma once

#include "kvl/data_science/node_model_v9/node.hpp"
#include "kvl/data_science/shared/room_records.hpp"

namespace kvl::data_science::node_model_v9 {

using AddComputationCommitV9 = data_science::shared::AddComputationCommitModel<NodeV9, 9>;
using DataScienceCommitKindV9 = data_science::shared::DataScienceCommitKindModel<NodeV9, 9>;

}  // namespace kvl::data_science::node_model_v9

// Read and written by the steps made in node.cpp.
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v9::AddComputationCommitV9);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v9::DataScienceCommitKindV9);
