#include "kvl/data_science/node_model_v9/participant_permissions.hpp"

#include <string>
#include <utility>

#include "kvl/data_science/shared/errors.hpp"
#include "kvl/error/error.hpp"

namespace kvl::data_science::node_model_v9 {

namespace {

using ::data_room::Permission;
using data_science::shared::no_node_found;

void execute(std::vector<Permission>& out, std::string id) {
  out.emplace_back().permission.set_ExecuteComputePermission().compute_node_id = std::move(id);
}
void retrieve(std::vector<Permission>& out, std::string id) {
  out.emplace_back().permission.set_RetrieveComputeResultPermission().compute_node_id = std::move(id);
}

const NodeV9& lookup(const std::string& id, const NodeMap& nodes) {
  auto it = nodes.find(id);
  if (it == nodes.end()) throw no_node_found(id);
  return *it->second;
}

void add_data_owner(const std::string& id, std::vector<Permission>& out, const NodeMap& nodes,
                    PermissionTarget target_of) {
  auto leaf_id = get_enclave_leaf_node_id(id, nodes);
  if (!leaf_id) throw no_node_found(id);
  const NodeV9& node = lookup(id, nodes);
  out.emplace_back().permission.set_LeafCrudPermission().leaf_node_id = std::move(*leaf_id);
  std::string target = target_of(node);
  execute(out, target);
  retrieve(out, std::move(target));
  const auto& leaf = std::get<node_model_v2::LeafNodeV2>(node.kind);
  if (std::holds_alternative<node_model_v2::TableLeafNodeV2>(leaf.kind)) {
    retrieve(out, id + "_validation_check");
    execute(out, id + "_validation_check");
    retrieve(out, id + "_validation_report");
    execute(out, id + "_validation_report");
  }
}

void add_analyst(const std::string& id, std::vector<Permission>& out, const NodeMap& nodes,
                 PermissionTarget target_of) {
  const NodeV9& node = lookup(id, nodes);
  std::string target = target_of(node);
  execute(out, target);
  retrieve(out, std::move(target));
  const auto* computation = std::get_if<ComputationNodeV9>(&node.kind);
  if (computation != nullptr && std::holds_alternative<EnvironmentComputationNode>(computation->kind)) {
    execute(out, id + "_env_report");
    retrieve(out, id + "_env_report");
  }
}

}  // namespace

void add_participant_permission_configuration_elements(data_science::shared::Participant participant,
                                                       std::vector<Permission> permissions,
                                                       std::vector<::data_room::ConfigurationElement>& elements,
                                                       const NodeMap& nodes, PermissionTarget target) {
  for (const auto& role : participant.permissions) {
    std::visit(
        [&](const auto& payload) {
          using T = std::decay_t<decltype(payload)>;
          if constexpr (std::is_same_v<T, data_science::shared::DataOwnerPermission>) {
            add_data_owner(payload.nodeId, permissions, nodes, target);
          } else if constexpr (std::is_same_v<T, data_science::shared::AnalystPermission>) {
            add_analyst(payload.nodeId, permissions, nodes, target);
          } else {
            permissions.emplace_back().permission.set_UpdateDataRoomStatusPermission();
          }
        },
        role);
  }
  auto& element = elements.emplace_back();
  element.id = "participant_" + participant.user;
  auto& user_permission = element.element.set_UserPermission();
  user_permission.email = std::move(participant.user);
  user_permission.permissions = std::move(permissions);
  user_permission.authentication_method_id = "authentication_method";
}

}  // namespace kvl::data_science::node_model_v9
