// The permission constructors of the media compilers: the three that name
// one node, and the five that name none. No check is made on a name.
#pragma once

#include <string_view>

#include "kvl/proto/data_room.pb.hpp"

namespace kvl::media::compile::P {

::data_room::Permission execute_compute(std::string_view compute_node_id);
::data_room::Permission retrieve_compute_result(std::string_view compute_node_id);
::data_room::Permission leaf_crud(std::string_view leaf_node_id);

::data_room::Permission retrieve_data_room();
::data_room::Permission update_data_room_status();
::data_room::Permission retrieve_published_datasets();
::data_room::Permission retrieve_audit_log();
::data_room::Permission execute_development_compute();

}  // namespace kvl::media::compile::P
