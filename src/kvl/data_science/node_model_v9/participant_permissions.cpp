#include "kvl/data_science/node_model_v9/participant_permissions.hpp"

#include <utility>

#include "kvl/data_science/node_model_v2/participant_permissions.hpp"

namespace kvl::data_science::node_model_v9 {

namespace {
using node_model_v2::permissions::Reports;
}  // namespace

void add_participant_permission_configuration_elements(const data_science::shared::Participant& participant,
                                                       std::vector<::data_room::Permission> permissions,
                                                       std::vector<::data_room::ConfigurationElement>& elements,
                                                       const NodeMap& nodes, PermissionTarget target) {
  node_model_v2::permissions::append_user_permission<Reports::AfterTheOwnerRole>(participant, std::move(permissions),
                                                                                 elements, nodes, target);
}

void add_participants_permission_configuration_elements(
    const std::vector<data_science::shared::Participant>& participants, bool enable_development, bool interactive,
    std::vector<::data_room::ConfigurationElement>& elements, const NodeMap& nodes, PermissionTarget target,
    room_encoding::ElementStream* stream) {
  node_model_v2::permissions::append_user_permissions<Reports::AfterTheOwnerRole>(
      participants, enable_development, interactive, elements, nodes, target, stream);
}

}  // namespace kvl::data_science::node_model_v9
