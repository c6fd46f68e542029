// A node of the version-2 model (versions 4 and 5) as a node of the
// version-6 model, for the 5 -> 6 upgrade.
#pragma once

#include "kvl/data_science/node_model_v2/model.hpp"
#include "kvl/data_science/node_model_v6/model.hpp"

namespace kvl::data_science::node_model_v6 {

// The same id, name and records: every version-2 kind is the version-6
// kind at the same position. Never fails.
NodeV6 into_node_v6(node_model_v2::NodeV2 node);

}  // namespace kvl::data_science::node_model_v6
