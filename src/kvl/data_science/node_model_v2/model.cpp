#include "kvl/data_science/node_model_v2/model.hpp"

#include <utility>
#include <variant>

#include "kvl/data_science/node_model_v2/lookups.hpp"
#include "kvl/data_science/node_model_v2/participant_permissions.hpp"

namespace kvl::data_science::node_model_v2 {

namespace {
using permissions::Reports;
static_assert(std::variant_size_v<ComputationNodeKindV2::variant> == 7);
}  // namespace

std::string get_enclave_dependency_node_id_from_node_permissions(const NodeV2& node) {
  return permission_node_id(node);
}

DependencySuffixes get_enclave_dependency_suffixes(const NodeV2& node) { return dependency_suffixes(node); }

void add_participant_permission_configuration_elements(const data_science::shared::Participant& participant,
                                                       std::vector<::data_room::Permission> permissions,
                                                       std::vector<::data_room::ConfigurationElement>& elements,
                                                       const NodeMap& nodes, PermissionTarget target) {
  permissions::append_user_permission<Reports::AfterAllRoles>(participant, std::move(permissions), elements, nodes,
                                                              target);
}

void add_participants_permission_configuration_elements(
    const std::vector<data_science::shared::Participant>& participants, bool enable_development, bool interactive,
    std::vector<::data_room::ConfigurationElement>& elements, const NodeMap& nodes, PermissionTarget target,
    room_encoding::ElementStream* stream) {
  permissions::append_user_permissions<Reports::AfterAllRoles>(participants, enable_development, interactive,
                                                               elements, nodes, target, stream);
}

}  // namespace kvl::data_science::node_model_v2
