// What a commit of versions 9 to 16 does: it adds one computation.
#pragma once

#include "kvl/data_science/node_model_v9/node.hpp"
#include "kvl/data_science/shared/room_records.hpp"

namespace kvl::data_science::node_model_v9 {

using AddComputationCommitV9 = data_science::shared::AddComputationCommitModel<NodeV9, 9>;
using DataScienceCommitKindV9 = data_science::shared::DataScienceCommitKindModel<NodeV9, 9>;

}  // namespace kvl::data_science::node_model_v9
