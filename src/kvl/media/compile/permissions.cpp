#include "kvl/media/compile/permissions.hpp"

#include <string>

namespace kvl::media::compile::P {
namespace {

template <class Set>
::data_room::Permission plain(Set set) {
  ::data_room::Permission permission;
  set(permission.permission);
  return permission;
}

}  // namespace

::data_room::Permission execute_compute(std::string_view compute_node_id) {
  ::data_room::Permission p;
  p.permission.set_ExecuteComputePermission().compute_node_id = std::string(compute_node_id);
  return p;
}
::data_room::Permission retrieve_compute_result(std::string_view compute_node_id) {
  ::data_room::Permission p;
  p.permission.set_RetrieveComputeResultPermission().compute_node_id = std::string(compute_node_id);
  return p;
}
::data_room::Permission leaf_crud(std::string_view leaf_node_id) {
  ::data_room::Permission p;
  p.permission.set_LeafCrudPermission().leaf_node_id = std::string(leaf_node_id);
  return p;
}

::data_room::Permission retrieve_data_room() { return plain([](auto& p) { p.set_RetrieveDataRoomPermission(); }); }
::data_room::Permission update_data_room_status() {
  return plain([](auto& p) { p.set_UpdateDataRoomStatusPermission(); });
}
::data_room::Permission retrieve_published_datasets() {
  return plain([](auto& p) { p.set_RetrievePublishedDatasetsPermission(); });
}
::data_room::Permission retrieve_audit_log() { return plain([](auto& p) { p.set_RetrieveAuditLogPermission(); }); }
::data_room::Permission execute_development_compute() {
  return plain([](auto& p) { p.set_ExecuteDevelopmentComputePermission(); });
}

}  // namespace kvl::media::compile::P
