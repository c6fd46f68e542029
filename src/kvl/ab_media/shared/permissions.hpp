// Permission helpers of the audience builder compilers: each turns one node
// name into one permission of a fixed kind. No check is made on the name.
#pragma once

#include <string_view>

#include "kvl/proto/data_room.pb.hpp"

namespace kvl::ab_media::shared::P {

data_room::Permission execute_compute(std::string_view compute_node_id);
data_room::Permission leaf_crud(std::string_view leaf_node_id);
data_room::Permission retrieve_compute_result(std::string_view compute_node_id);

}  // namespace kvl::ab_media::shared::P
