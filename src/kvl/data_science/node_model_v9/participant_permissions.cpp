#include "kvl/data_science/node_model_v9/participant_permissions.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "kvl/data_science/shared/errors.hpp"
#include "kvl/data_science/shared/permissions.hpp"
#include "kvl/error/error.hpp"
#include "kvl/room_encoding/room_encoding.hpp"

namespace kvl::data_science::node_model_v9 {

namespace {

using ::data_room::Permission;
using data_science::shared::no_node_found;

// The permissions that a role grants, in order: each one a kind and the
// node id it names (none for UpdateDataRoomStatus).
enum class Grant { LeafCrud, Execute, Retrieve, UpdateDataRoomStatus };

const NodeV9& lookup(const std::string& id, const NodeMap& nodes) {
  auto it = nodes.find(id);
  if (it == nodes.end()) throw no_node_found(id);
  return *it->second;
}

// Calls `out(grant, node id)` for each permission that `role` grants, in
// order; throws (before the first call) where the role names no node or a
// data owner role names a computation.
template <class Out>
void for_each_grant(const data_science::shared::ParticipantPermission& role, const NodeMap& nodes,
                    PermissionTarget target_of, Out&& out) {
  std::visit(
      [&](const auto& payload) {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, data_science::shared::DataOwnerPermission>) {
          const std::string& id = payload.nodeId;
          const NodeV9& node = lookup(id, nodes);
          auto leaf_id = get_enclave_leaf_node_id(node);
          if (!leaf_id) throw no_node_found(id);
          const std::string target = target_of(node);
          out(Grant::LeafCrud, *leaf_id);
          out(Grant::Execute, target);
          out(Grant::Retrieve, target);
          const auto& leaf = std::get<node_model_v2::LeafNodeV2>(node.kind);
          if (std::holds_alternative<node_model_v2::TableLeafNodeV2>(leaf.kind)) {
            const std::string check = id + "_validation_check";
            const std::string report = id + "_validation_report";
            out(Grant::Retrieve, check);
            out(Grant::Execute, check);
            out(Grant::Retrieve, report);
            out(Grant::Execute, report);
          }
        } else if constexpr (std::is_same_v<T, data_science::shared::AnalystPermission>) {
          const std::string& id = payload.nodeId;
          const NodeV9& node = lookup(id, nodes);
          const std::string target = target_of(node);
          out(Grant::Execute, target);
          out(Grant::Retrieve, target);
          const auto* computation = std::get_if<ComputationNodeV9>(&node.kind);
          if (computation != nullptr && std::holds_alternative<EnvironmentComputationNode>(computation->kind)) {
            const std::string report = id + "_env_report";
            out(Grant::Execute, report);
            out(Grant::Retrieve, report);
          }
        } else {
          out(Grant::UpdateDataRoomStatus, std::string_view());
        }
      },
      role);
}

// Sets `permission` to the grant, its node id taken by `set_id`.
template <class SetId>
void set_grant(Permission& permission, Grant grant, SetId&& set_id) {
  switch (grant) {
    case Grant::LeafCrud:
      set_id(permission.permission.set_LeafCrudPermission().leaf_node_id);
      break;
    case Grant::Execute:
      set_id(permission.permission.set_ExecuteComputePermission().compute_node_id);
      break;
    case Grant::Retrieve:
      set_id(permission.permission.set_RetrieveComputeResultPermission().compute_node_id);
      break;
    case Grant::UpdateDataRoomStatus:
      permission.permission.set_UpdateDataRoomStatusPermission();
      break;
  }
}

// The permissions of a participant's roles appended to `permissions`.
void add_role_permissions(const data_science::shared::Participant& participant, std::vector<Permission>& permissions,
                          const NodeMap& nodes, PermissionTarget target) {
  for (const auto& role : participant.permissions) {
    for_each_grant(role, nodes, target, [&](Grant grant, std::string_view id) {
      set_grant(permissions.emplace_back(), grant, [id](proto::Text& field) { field = id; });
    });
  }
}

void append_user_permission(const data_science::shared::Participant& participant, std::vector<Permission> permissions,
                            std::vector<::data_room::ConfigurationElement>& elements, const NodeMap& nodes,
                            PermissionTarget target) {
  add_role_permissions(participant, permissions, nodes, target);
  auto& element = elements.emplace_back();
  element.id = "participant_" + participant.user;
  auto& user_permission = element.element.set_UserPermission();
  user_permission.email = participant.user;
  user_permission.permissions = std::move(permissions);
  user_permission.authentication_method_id = "authentication_method";
}

}  // namespace

void add_participant_permission_configuration_elements(const data_science::shared::Participant& participant,
                                                       std::vector<Permission> permissions,
                                                       std::vector<::data_room::ConfigurationElement>& elements,
                                                       const NodeMap& nodes, PermissionTarget target) {
  append_user_permission(participant, std::move(permissions), elements, nodes, target);
}

void add_participants_permission_configuration_elements(
    const std::vector<data_science::shared::Participant>& participants, bool enable_development, bool interactive,
    std::vector<::data_room::ConfigurationElement>& elements, const NodeMap& nodes, PermissionTarget target,
    room_encoding::ElementStream* stream) {
  const std::vector<Permission> basic = data_science::shared::get_basic_permissions(enable_development, interactive);
  if (stream == nullptr) {
    for (const auto& participant : participants) append_user_permission(participant, basic, elements, nodes, target);
    return;
  }
  // Each participant's element is written from its parts, its permission
  // list entry by entry: the base list encoded once for the room, then each
  // grant of the roles from one message per kind, kept for the whole list,
  // whose node id views the id named while it is encoded.
  std::string base;
  for (const Permission& permission : basic) room_encoding::append_permission_entry(permission, base);
  std::array<Permission, 4> kept;
  std::array<proto::Text*, 4> kept_ids{};
  for (Grant grant : {Grant::LeafCrud, Grant::Execute, Grant::Retrieve, Grant::UpdateDataRoomStatus}) {
    const auto at = static_cast<std::size_t>(grant);
    set_grant(kept[at], grant, [&](proto::Text& field) { kept_ids[at] = &field; });
  }
  std::string entries;
  std::string id;
  for (const auto& participant : participants) {
    entries.assign(base);
    for (const auto& role : participant.permissions) {
      for_each_grant(role, nodes, target, [&](Grant grant, std::string_view node_id) {
        const auto at = static_cast<std::size_t>(grant);
        if (kept_ids[at] != nullptr) kept_ids[at]->assign_viewed(node_id.data(), node_id.size());
        room_encoding::append_permission_entry(kept[at], entries);
      });
    }
    id.assign("participant_").append(participant.user);
    stream->add_user_permission(elements, id, participant.user, entries, "authentication_method");
  }
}

}  // namespace kvl::data_science::node_model_v9
