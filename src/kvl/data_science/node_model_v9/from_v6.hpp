// A node of the version-6 model (versions 6 to 8) as a node of the
// version-9 model, for the upgrade of a version-8 room.
#pragma once

#include "kvl/data_science/node_model_v6/model.hpp"
#include "kvl/data_science/node_model_v9/node.hpp"

namespace kvl::data_science::node_model_v9 {

// Every kind keeps its name and values: a Python script runs in no custom
// environment, an export's credentials are the user's node. Never fails.
NodeV9 from_node_v6(node_model_v6::NodeV6 node);

}  // namespace kvl::data_science::node_model_v9
