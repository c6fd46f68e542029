// The user-permission element of one participant of a room of the
// version-9 node model.
#pragma once

#include <vector>

#include "kvl/data_science/shared/records.hpp"
#include "kvl/data_science/v9/shared/lookups.hpp"
#include "kvl/proto/data_room.pb.hpp"

namespace kvl::data_science::v9::shared {

// Appends the element "participant_<user>" whose permissions are `permissions`
// followed by those of the participant's roles. Throws CompileError
// "No node found for '<id>'" for a role on a node that cannot carry it; the
// element list is then left as it was.
void add_participant_permission_configuration_elements(data_science::shared::Participant participant,
                                                       std::vector<::data_room::Permission> permissions,
                                                       std::vector<::data_room::ConfigurationElement>& elements,
                                                       const NodeMap& nodes);

}  // namespace kvl::data_science::v9::shared
