// The user-permission element of one participant of a data science room,
// for every node model (see lookups.hpp). Node models differ in one point:
// where the permissions on a data owner's table validation check and report
// come (right after that owner's role, or after all of the participant's
// roles). Included by the node models' own participant_permissions.cpp.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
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

// The user-permission elements of the participants of one room or one
// commit. The nodes their roles name are resolved once for all of them:
// each node is looked up once, and the enclave ids its permissions name
// (its leaf, its target, its validation check and report, its environment
// report) are made once, kept in a hash map by node id.
//
// `Target` names the enclave node that the execute and retrieve
// permissions on a node name (the version's rule).
template <Reports R, class Node, class Target>
class PermissionWriter {
 public:
  // Every element starts with the permissions `base`.
  PermissionWriter(const NodeMap<Node>& nodes, Target target, std::vector<Permission> base)
      : nodes_(nodes), target_(target), base_(std::move(base)) {}
  PermissionWriter(const PermissionWriter&) = delete;
  PermissionWriter& operator=(const PermissionWriter&) = delete;

  // Puts the element "participant_<user>" into `out`: the base permissions,
  // then those of the participant's roles, in order. With a stream, the
  // element is written from its parts, no message of it built. Throws
  // CompileError "No node found for '<id>'" where a role names no node and
  // where a data owner role names a computation; nothing is put then.
  void add(const data_science::shared::Participant& participant, room_encoding::ElementSink out) {
    id_.assign("participant_").append(participant.user);
    if (out.stream() == nullptr) {
      std::vector<Permission> permissions = base_;
      for_each_grant(participant, [&](Grant grant, std::string_view id) {
        set_grant(permissions.emplace_back(), grant, [id](proto::Text& field) { field = id; });
      });
      auto& element = out.elements().emplace_back();
      element.id = id_;
      auto& user_permission = element.element.set_UserPermission();
      user_permission.email = participant.user;
      user_permission.permissions = std::move(permissions);
      user_permission.authentication_method_id = "authentication_method";
      return;
    }
    // The permission list entry by entry: the base list encoded once, then
    // each grant from one message per kind, kept by the writer, whose node
    // id views the id named while it is encoded.
    if (!base_encoded_) {
      for (const Permission& permission : base_) room_encoding::append_permission_entry(permission, base_entries_);
      for (Grant grant : {Grant::LeafCrud, Grant::Execute, Grant::Retrieve, Grant::UpdateDataRoomStatus}) {
        const auto at = static_cast<std::size_t>(grant);
        set_grant(kept_[at], grant, [&](proto::Text& field) { kept_ids_[at] = &field; });
      }
      base_encoded_ = true;
    }
    entries_.assign(base_entries_);
    for_each_grant(participant, [&](Grant grant, std::string_view node_id) {
      const auto at = static_cast<std::size_t>(grant);
      if (kept_ids_[at] != nullptr) kept_ids_[at]->assign_viewed(node_id.data(), node_id.size());
      room_encoding::append_permission_entry(kept_[at], entries_);
    });
    out.stream()->add_user_permission(out.elements(), id_, participant.user, entries_, "authentication_method");
  }

 private:
  // What the permissions on one node name.
  struct Resolved {
    std::string_view key;  // the node's id (the map's own text, which stays put)
    std::size_t hash = 0;
    const Node* node = nullptr;
    bool has_leaf = false;     // the node is a leaf (it has a leaf id)
    bool table_leaf = false;   // its validation check and report are granted with it
    bool environment = false;  // an environment (its report is granted with it)
    std::string leaf_id;
    std::string target;
    std::string check, report;  // table leaves
    std::string env_report;     // environments
  };

  // The node `id` names, resolved once; throws "No node found for '<id>'".
  const Resolved& resolve(const std::string& id) {
    const std::size_t hash = NodeMap<Node>::hash_of(id);
    if (!slots_.empty()) {
      for (std::size_t i = hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
        const std::uint32_t slot = slots_[i];
        if (slot == 0) break;
        const Resolved& known = resolved_[slot - 1];
        if (known.hash == hash && known.key == id) return known;
      }
    }
    auto it = nodes_.find(id, hash);
    if (it == nodes_.end()) throw data_science::shared::no_node_found(id);
    const Node& node = *it->second;
    Resolved& made = resolved_.emplace_back();
    made.key = it->first;
    made.hash = hash;
    made.node = &node;
    if (auto leaf_id = enclave_leaf_node_id(node)) {
      made.has_leaf = true;
      made.leaf_id = std::move(*leaf_id);
    }
    made.target = target_(node);
    made.table_leaf = is_table_leaf(node);
    if (made.table_leaf) {
      made.check = with_suffix(id, "_validation_check");
      made.report = with_suffix(id, "_validation_report");
    }
    made.environment = as_leaf(node) == nullptr && computation_kind(node) == kEnvironmentKind;
    if (made.environment) made.env_report = with_suffix(id, "_env_report");
    if (2 * resolved_.size() > slots_.size()) {
      rehash(std::max<std::size_t>(64, 4 * resolved_.size()));
    } else {
      place(resolved_.size() - 1);
    }
    return made;
  }

  void place(std::size_t index) {
    std::size_t i = resolved_[index].hash & (slots_.size() - 1);
    while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = static_cast<std::uint32_t>(index + 1);
  }
  void rehash(std::size_t count) {
    std::size_t capacity = 64;
    while (capacity < count) capacity *= 2;
    slots_.assign(capacity, 0);
    for (std::size_t i = 0; i < resolved_.size(); ++i) place(i);
  }

  template <class Out>
  static void report_grants(const Resolved& node, Out& out) {
    out(Grant::Retrieve, node.check);
    out(Grant::Execute, node.check);
    out(Grant::Retrieve, node.report);
    out(Grant::Execute, node.report);
  }

  // Calls `out(grant, node id)` for each permission of the participant's
  // roles, in order; a role that fails throws before its first call. With
  // Reports::AfterAllRoles the reports of table leaves come after all roles.
  template <class Out>
  void for_each_grant(const data_science::shared::Participant& participant, Out&& out) {
    for (const auto& role : participant.permissions) {
      std::visit(
          [&](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, data_science::shared::DataOwnerPermission>) {
              const Resolved& node = resolve(payload.nodeId);
              if (!node.has_leaf) throw data_science::shared::no_node_found(payload.nodeId);
              out(Grant::LeafCrud, node.leaf_id);
              out(Grant::Execute, node.target);
              out(Grant::Retrieve, node.target);
              if (R == Reports::AfterTheOwnerRole && node.table_leaf) report_grants(node, out);
            } else if constexpr (std::is_same_v<T, data_science::shared::AnalystPermission>) {
              const Resolved& node = resolve(payload.nodeId);
              out(Grant::Execute, node.target);
              out(Grant::Retrieve, node.target);
              if (node.environment) {
                out(Grant::Execute, node.env_report);
                out(Grant::Retrieve, node.env_report);
              }
            } else {
              out(Grant::UpdateDataRoomStatus, std::string_view());
            }
          },
          role);
    }
    if constexpr (R == Reports::AfterAllRoles) {
      for (const auto& role : participant.permissions) {
        const auto* owner = std::get_if<data_science::shared::DataOwnerPermission>(&role);
        if (owner == nullptr) continue;
        const Resolved& node = resolve(owner->nodeId);
        if (node.table_leaf) report_grants(node, out);
      }
    }
  }

  const NodeMap<Node>& nodes_;
  Target target_;
  std::vector<Permission> base_;
  // Resolved nodes, in the order first named, and an open-addressing table
  // over them (slot = index + 1, 0 empty); a deque, so that entries stay put.
  std::deque<Resolved> resolved_;
  std::vector<std::uint32_t> slots_;
  // The stream's parts: the base list's entries, the kept message of each
  // grant kind and the list being written.
  bool base_encoded_ = false;
  std::string base_entries_;
  std::array<Permission, 4> kept_;
  std::array<proto::Text*, 4> kept_ids_{};
  std::string entries_;
  std::string id_;
};

// Appends the element "participant_<user>" whose permissions are
// `permissions` followed by those of the participant's roles. Throws
// CompileError "No node found for '<id>'" (the list is then left as it was).
template <Reports R, class Node, class Target>
void append_user_permission(const data_science::shared::Participant& participant, std::vector<Permission> permissions,
                            Elements& elements, const NodeMap<Node>& nodes, Target target) {
  PermissionWriter<R, Node, Target>(nodes, target, std::move(permissions)).add(participant, elements);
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
  PermissionWriter<R, Node, Target> writer(
      nodes, target, data_science::shared::get_basic_permissions(enable_development, interactive));
  const room_encoding::ElementSink out(elements, stream);
  for (const auto& participant : participants) writer.add(participant, out);
}

}  // namespace kvl::data_science::node_model_v2::permissions
