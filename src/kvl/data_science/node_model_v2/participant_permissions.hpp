// The user-permission element of one participant of a data science room,
// for every node model (see lookups.hpp). Node models differ in one point:
// where the permissions on a data owner's table validation check and report
// come (right after that owner's role, or after all of the participant's
// roles). Included by the node models' own participant_permissions.cpp.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kvl/data_science/node_model_v2/lookups.hpp"
#include "kvl/data_science/shared/errors.hpp"
#include "kvl/data_science/shared/layered_map.hpp"
#include "kvl/data_science/shared/permissions.hpp"
#include "kvl/data_science/shared/records.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/room_encoding/room_encoding.hpp"

namespace kvl::data_science::node_model_v2::permissions {

using ::data_room::Permission;
using Elements = std::vector<::data_room::ConfigurationElement>;

template <class Node>
using NodeMap = data_science::shared::LayeredMap<std::shared_ptr<const Node>>;

// Where the validation check and report permissions of a data owner's table
// leaf come.
enum class Reports { AfterTheOwnerRole, AfterAllRoles };

// The permissions that a role grants, in order: each one a kind and the
// node id it names (none for UpdateDataRoomStatus).
enum class Grant { LeafCrud, Execute, Retrieve, UpdateDataRoomStatus };

// The position of the environment kind, which the version-9 model added;
// its analysts also run and read the environment's report.
inline constexpr std::size_t kEnvironmentKind = 11;

template <class Node>
const Node& lookup(const std::string& id, const NodeMap<Node>& nodes) {
  auto it = nodes.find(id);
  if (it == nodes.end()) throw data_science::shared::no_node_found(id);
  return *it->second;
}

template <class Out>
void report_grants(const std::string& id, Out& out) {
  const std::string check = id + "_validation_check";
  const std::string report = id + "_validation_report";
  out(Grant::Retrieve, check);
  out(Grant::Execute, check);
  out(Grant::Retrieve, report);
  out(Grant::Execute, report);
}

// Calls `out(grant, node id)` for each permission that `role` grants, in
// order; throws (before the first call) where the role names no node or a
// data owner role names a computation. With Reports::AfterAllRoles the
// reports of table leaves are left to `for_each_report`.
template <Reports R, class Node, class Target, class Out>
void for_each_grant(const data_science::shared::ParticipantPermission& role, const NodeMap<Node>& nodes,
                    Target target_of, Out&& out) {
  std::visit(
      [&](const auto& payload) {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, data_science::shared::DataOwnerPermission>) {
          const std::string& id = payload.nodeId;
          const Node& node = lookup(id, nodes);
          auto leaf_id = enclave_leaf_node_id(node);
          if (!leaf_id) throw data_science::shared::no_node_found(id);
          const std::string target = target_of(node);
          out(Grant::LeafCrud, *leaf_id);
          out(Grant::Execute, target);
          out(Grant::Retrieve, target);
          if (R == Reports::AfterTheOwnerRole && is_table_leaf(node)) report_grants(id, out);
        } else if constexpr (std::is_same_v<T, data_science::shared::AnalystPermission>) {
          const std::string& id = payload.nodeId;
          const Node& node = lookup(id, nodes);
          const std::string target = target_of(node);
          out(Grant::Execute, target);
          out(Grant::Retrieve, target);
          if (as_leaf(node) == nullptr && computation_kind(node) == kEnvironmentKind) {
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

// Every permission of a participant's roles, in order.
template <Reports R, class Node, class Target, class Out>
void for_each_participant_grant(const data_science::shared::Participant& participant, const NodeMap<Node>& nodes,
                                Target target_of, Out&& out) {
  for (const auto& role : participant.permissions) for_each_grant<R>(role, nodes, target_of, out);
  if constexpr (R == Reports::AfterAllRoles) {
    for (const auto& role : participant.permissions) {
      const auto* owner = std::get_if<data_science::shared::DataOwnerPermission>(&role);
      if (owner == nullptr) continue;
      auto it = nodes.find(owner->nodeId);
      if (it != nodes.end() && is_table_leaf(*it->second)) report_grants(owner->nodeId, out);
    }
  }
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

// Appends the element "participant_<user>" whose permissions are
// `permissions` followed by those of the participant's roles. Throws
// CompileError "No node found for '<id>'" (the list is then left as it was).
template <Reports R, class Node, class Target>
void append_user_permission(const data_science::shared::Participant& participant, std::vector<Permission> permissions,
                            Elements& elements, const NodeMap<Node>& nodes, Target target) {
  for_each_participant_grant<R>(participant, nodes, target, [&](Grant grant, std::string_view id) {
    set_grant(permissions.emplace_back(), grant, [id](proto::Text& field) { field = id; });
  });
  auto& element = elements.emplace_back();
  element.id = "participant_" + participant.user;
  auto& user_permission = element.element.set_UserPermission();
  user_permission.email = participant.user;
  user_permission.permissions = std::move(permissions);
  user_permission.authentication_method_id = "authentication_method";
}

// The elements of every participant of a room, in order, each with the base
// list of shared::get_basic_permissions(enable_development, interactive)
// first. With a `stream`, each element is encoded into it as it is made,
// from its parts, so that no message of it is built (the list gets the
// element's id alone, as the stream's take leaves an element): the bytes are
// those of encoding the element that append_user_permission makes.
template <Reports R, class Node, class Target>
void append_user_permissions(const std::vector<data_science::shared::Participant>& participants,
                             bool enable_development, bool interactive, Elements& elements,
                             const NodeMap<Node>& nodes, Target target, room_encoding::ElementStream* stream) {
  const std::vector<Permission> basic = data_science::shared::get_basic_permissions(enable_development, interactive);
  if (stream == nullptr) {
    for (const auto& participant : participants) {
      append_user_permission<R>(participant, basic, elements, nodes, target);
    }
    return;
  }
  // Each participant's permission list is written entry by entry: the base
  // list encoded once for the room, then each grant of the roles from one
  // message per kind, kept for the whole list, whose node id views the id
  // named while it is encoded.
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
    for_each_participant_grant<R>(participant, nodes, target, [&](Grant grant, std::string_view node_id) {
      const auto at = static_cast<std::size_t>(grant);
      if (kept_ids[at] != nullptr) kept_ids[at]->assign_viewed(node_id.data(), node_id.size());
      room_encoding::append_permission_entry(kept[at], entries);
    });
    id.assign("participant_").append(participant.user);
    stream->add_user_permission(elements, id, participant.user, entries, "authentication_method");
  }
}

}  // namespace kvl::data_science::node_model_v2::permissions
