// The user-permission element of one participant of a room of the
// version-9 node model.
#pragma once

#include <string>
#include <vector>

#include "kvl/data_science/shared/records.hpp"
#include "kvl/data_science/node_model_v9/lookups.hpp"
#include "kvl/proto/data_room.pb.hpp"

namespace kvl::room_encoding {
class ElementStream;
}

namespace kvl::data_science::node_model_v9 {

// The enclave node that the execute and retrieve permissions on a node name:
// the only step in which the versions that build this element differ.
using PermissionTarget = std::string (*)(const NodeV9& node);

// Appends the element "participant_<user>" whose permissions are `permissions`
// followed by those of the participant's roles, in order; `target` names the
// enclave node of each (version 9's rule unless a later version gives its
// own). Throws CompileError "No node found for '<id>'" for a data owner or
// analyst role on an id that names no node, and for a data owner role on a
// computation; the element list is then left as it was.
void add_participant_permission_configuration_elements(
    const data_science::shared::Participant& participant, std::vector<::data_room::Permission> permissions,
    std::vector<::data_room::ConfigurationElement>& elements, const NodeMap& nodes,
    PermissionTarget target = &get_enclave_dependency_node_id_from_node_permissions);

// The elements of every participant of a room, in order, each with the base
// list of shared::get_basic_permissions(enable_development, interactive)
// first, as the call above appends them. With a `stream`, each element is
// encoded into it as it is made, from its parts, so that no message of it is
// built (the list gets the element's id alone, as the stream's take leaves
// an element): the bytes are those of encoding the element the call above
// makes. Throws as above, at the first participant that fails.
void add_participants_permission_configuration_elements(
    const std::vector<data_science::shared::Participant>& participants, bool enable_development, bool interactive,
    std::vector<::data_room::ConfigurationElement>& elements, const NodeMap& nodes, PermissionTarget target,
    room_encoding::ElementStream* stream);

}  // namespace kvl::data_science::node_model_v9
