// Lookups of nodes of the version-6 node model by id, the enclave node ids
// under which a node is stored, run and consumed, and the user-permission
// element of a participant of a room of versions 6 to 8.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kvl/data_science/node_model_v6/model.hpp"
#include "kvl/data_science/shared/layered_map.hpp"
#include "kvl/data_science/shared/records.hpp"
#include "kvl/data_science/shared/sql_worker.hpp"
#include "kvl/proto/data_room.pb.hpp"

namespace kvl::room_encoding {
class ElementStream;
}

namespace kvl::data_science::node_model_v6 {

using SharedNode = std::shared_ptr<const NodeV6>;
using NodeMap = data_science::shared::LayeredMap<SharedNode>;
using data_science::shared::DependencyNodeIds;
using data_science::shared::DependencySuffixes;

// The enclave id under which a leaf's data is stored: the id of a raw leaf,
// the id with "_leaf" for a table leaf; nothing for computations and for
// ids that name no node.
std::optional<std::string> get_enclave_leaf_node_id(const std::string& node_id, const NodeMap& nodes);

// The enclave node id that permissions on the node name.
std::string get_enclave_dependency_node_id_from_node_permissions(const NodeV6& node);

// The enclave node ids that a consumer of the node depends on, as suffixes
// of its id and made.
DependencySuffixes get_enclave_dependency_suffixes(const NodeV6& node);
DependencyNodeIds get_enclave_dependency_node_id_from_node(const NodeV6& node);

using PermissionTarget = std::string (*)(const NodeV6& node);

// The user-permission elements of one participant and of every participant
// of a room, as node_model_v9/participant_permissions.hpp says, except that
// the permissions on a data owner's table validation check and report come
// after all of the participant's roles.
void add_participant_permission_configuration_elements(
    const data_science::shared::Participant& participant, std::vector<::data_room::Permission> permissions,
    std::vector<::data_room::ConfigurationElement>& elements, const NodeMap& nodes,
    PermissionTarget target = &get_enclave_dependency_node_id_from_node_permissions);
void add_participants_permission_configuration_elements(
    const std::vector<data_science::shared::Participant>& participants, bool enable_development, bool interactive,
    std::vector<::data_room::ConfigurationElement>& elements, const NodeMap& nodes, PermissionTarget target,
    room_encoding::ElementStream* stream);

}  // namespace kvl::data_science::node_model_v6
