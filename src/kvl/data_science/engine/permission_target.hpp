// The enclave node that a participant's permissions on a node name, as
// versions 15 and 16 name it (the user-permission element itself is built by
// node_model_v9::add_participant_permission_configuration_elements).
#pragma once

#include <string>

#include "kvl/data_science/node_model_v9/node.hpp"

namespace kvl::data_science::engine {

// A table leaf: its validation; a container kind: its container; a match:
// its filter; an environment: its creation; every other kind: the node id.
std::string permission_target_v15(const node_model_v9::NodeV9& node);

}  // namespace kvl::data_science::engine
