// The user-permission element of one participant of a room of versions 15
// and 16 (both versions build it the same way).
#pragma once

#include <string>
#include <vector>

#include "kvl/data_science/shared/records.hpp"
#include "kvl/data_science/v9/shared/lookups.hpp"
#include "kvl/data_science/v9/shared/node.hpp"
#include "kvl/proto/data_room.pb.hpp"

namespace kvl::data_science::v16::shared {

// The enclave node that permissions on the node name.
std::string get_enclave_dependency_node_id_from_node_permissions(const v9::shared::NodeV9& node);

// Appends the element "participant_<user>": its permissions are `permissions`
// followed by those of each of the participant's roles, in order. Built as
// version 9 builds it, with the permission targets above. Throws
// CompileError "No node found for '<id>'" for a data owner or analyst role
// on an id that names no node, and for a data owner role on a computation;
// the element list is then left as it was.
void add_participant_permission_configuration_elements(data_science::shared::Participant participant,
                                                       std::vector<::data_room::Permission> permissions,
                                                       std::vector<::data_room::ConfigurationElement>& elements,
                                                       const v9::shared::NodeMap& nodes);

}  // namespace kvl::data_science::v16::shared

namespace kvl::data_science::v15::shared {
using v16::shared::add_participant_permission_configuration_elements;
using v16::shared::get_enclave_dependency_node_id_from_node_permissions;
}  // namespace kvl::data_science::v15::shared
