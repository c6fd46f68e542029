#include "kvl/data_science/node_model_v6/lookups.hpp"

#include <utility>
#include <variant>

#include "kvl/data_science/node_model_v2/lookups.hpp"
#include "kvl/data_science/node_model_v2/participant_permissions.hpp"

namespace kvl::data_science::node_model_v6 {

namespace {
namespace v2 = node_model_v2;
using v2::permissions::Reports;
static_assert(std::variant_size_v<ComputationNodeKindV6::variant> == 11);
}  // namespace

std::optional<std::string> get_enclave_leaf_node_id(const std::string& node_id, const NodeMap& nodes) {
  auto it = nodes.find(node_id);
  if (it == nodes.end()) return std::nullopt;
  return v2::enclave_leaf_node_id(*it->second);
}

std::string get_enclave_dependency_node_id_from_node_permissions(const NodeV6& node) {
  return v2::permission_node_id(node);
}

DependencySuffixes get_enclave_dependency_suffixes(const NodeV6& node) { return v2::dependency_suffixes(node); }

DependencyNodeIds get_enclave_dependency_node_id_from_node(const NodeV6& node) {
  return v2::dependency_node_ids(node.id, v2::dependency_suffixes(node));
}

void add_participant_permission_configuration_elements(const data_science::shared::Participant& participant,
                                                       std::vector<::data_room::Permission> permissions,
                                                       std::vector<::data_room::ConfigurationElement>& elements,
                                                       const NodeMap& nodes, PermissionTarget target) {
  v2::permissions::append_user_permission<Reports::AfterAllRoles>(participant, std::move(permissions), elements,
                                                                  nodes, target);
}

void add_participants_permission_configuration_elements(
    const std::vector<data_science::shared::Participant>& participants, bool enable_development, bool interactive,
    std::vector<::data_room::ConfigurationElement>& elements, const NodeMap& nodes, PermissionTarget target,
    room_encoding::ElementStream* stream) {
  v2::permissions::append_user_permissions<Reports::AfterAllRoles>(participants, enable_development, interactive,
                                                                   elements, nodes, target, stream);
}

}  // namespace kvl::data_science::node_model_v6
