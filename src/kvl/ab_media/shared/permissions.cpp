#include "kvl/ab_media/shared/permissions.hpp"

#include <string>

namespace kvl::ab_media::shared::P {

data_room::Permission execute_compute(std::string_view compute_node_id) {
  data_room::Permission p;
  p.permission.set_ExecuteComputePermission().compute_node_id = std::string(compute_node_id);
  return p;
}

data_room::Permission leaf_crud(std::string_view leaf_node_id) {
  data_room::Permission p;
  p.permission.set_LeafCrudPermission().leaf_node_id = std::string(leaf_node_id);
  return p;
}

data_room::Permission retrieve_compute_result(std::string_view compute_node_id) {
  data_room::Permission p;
  p.permission.set_RetrieveComputeResultPermission().compute_node_id = std::string(compute_node_id);
  return p;
}

}  // namespace kvl::ab_media::shared::P
