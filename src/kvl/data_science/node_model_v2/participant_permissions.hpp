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
#include <cstring>
#include <memory>
#include <optional>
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
#include "kvl/proto/codec.hpp"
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

// Bytes that stay put while their holder lives, for views of them: cut from
// chunks, never moved.
class TextPool {
 public:
  std::string_view keep(std::string_view bytes) {
    if (bytes.empty()) return {};
    if (chunks_.empty() || used_ + bytes.size() > capacity_) {
      capacity_ = std::max(kChunk, bytes.size());
      chunks_.push_back(std::make_unique<char[]>(capacity_));
      used_ = 0;
    }
    char* at = chunks_.back().get() + used_;
    std::memcpy(at, bytes.data(), bytes.size());
    used_ += bytes.size();
    return {at, bytes.size()};
  }

 private:
  static constexpr std::size_t kChunk = std::size_t{64} << 10;
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
};

// The user-permission elements of the participants of one room or one
// commit. The nodes their roles name are resolved once for all of them,
// kept in a hash map by node id: each node is looked up once, and the
// permissions a role on it grants (on its leaf, its target, its validation
// check and report, its environment report) are encoded once, as entries of
// UserPermission.permissions, and copied into every element that names it.
//
// `Target` names the enclave node that the execute and retrieve
// permissions on a node name (the version's rule).
template <Reports R, class Node, class Target>
class PermissionWriter {
 public:
  // Every element starts with the permissions `base`.
  PermissionWriter(const NodeMap<Node>& nodes, Target target, const std::vector<Permission>& base)
      : nodes_(nodes), target_(target) {
    for (const Permission& permission : base) room_encoding::append_permission_entry(permission, base_);
    for (Grant grant : {Grant::LeafCrud, Grant::Execute, Grant::Retrieve, Grant::UpdateDataRoomStatus}) {
      const auto at = static_cast<std::size_t>(grant);
      set_grant(kept_[at], grant, [&](proto::Text& field) { kept_ids_[at] = &field; });
    }
    append_grant(manager_, Grant::UpdateDataRoomStatus, {});
  }
  PermissionWriter(const PermissionWriter&) = delete;
  PermissionWriter& operator=(const PermissionWriter&) = delete;

  // Room for the nodes of `roles` roles, so that the map is not grown
  // while it fills (at most one node per role).
  void reserve(std::size_t roles) {
    const std::size_t nodes = std::min(roles, nodes_.size());
    resolved_.reserve(nodes);
    if (2 * nodes > slots_.size()) rehash(2 * nodes);
  }

  // Puts the element "participant_<user>" into `out`: the base permissions,
  // then those of the participant's roles, in order. With a stream, the
  // element is written from its parts, no message of it built. Throws
  // CompileError "No node found for '<id>'" where a role names no node and
  // where a data owner role names a computation; nothing is put then.
  void add(const data_science::shared::Participant& participant, room_encoding::ElementSink out) {
    // The nodes of all roles are looked up together: the first reads of
    // every lookup are asked for ahead, so that their waits overlap.
    hashes_.clear();
    for (const auto& role : participant.permissions) {
      const std::string* id = node_of(role);
      const std::size_t hash = id != nullptr ? NodeMap<Node>::hash_of(*id) : 0;
      hashes_.push_back(hash);
      if (id == nullptr) continue;
      if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
      nodes_.prefetch(hash);
    }
    pieces_.clear();
    pieces_.push_back(base_);
    for (std::size_t i = 0; i < participant.permissions.size(); ++i) {
      const std::size_t hash = hashes_[i];
      std::visit(
          [&](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, data_science::shared::DataOwnerPermission>) {
              Resolved& node = resolve(payload.nodeId, hash);
              if (!node.has_leaf) throw data_science::shared::no_node_found(payload.nodeId);
              pieces_.push_back(owner_grants(node));
            } else if constexpr (std::is_same_v<T, data_science::shared::AnalystPermission>) {
              pieces_.push_back(analyst_grants(resolve(payload.nodeId, hash)));
            } else {
              pieces_.push_back(manager_);
            }
          },
          participant.permissions[i]);
    }
    if constexpr (R == Reports::AfterAllRoles) {
      for (const auto& role : participant.permissions) {
        const auto* owner = std::get_if<data_science::shared::DataOwnerPermission>(&role);
        if (owner == nullptr) continue;
        Resolved& node = resolve(owner->nodeId, NodeMap<Node>::hash_of(owner->nodeId));
        if (node.table_leaf) pieces_.push_back(report_grants(node));
      }
    }
    id_.assign("participant_").append(participant.user);
    if (auto* stream = out.stream()) {
      stream->add_user_permission(out.elements(), id_, participant.user, pieces_, "authentication_method");
      return;
    }
    // As a message: the permission list read back from its entries.
    entries_.clear();
    for (std::string_view piece : pieces_) entries_.append(piece);
    auto user_permission = proto::decode<::data_room::UserPermission>(entries_);
    user_permission.email = participant.user;
    user_permission.authentication_method_id = "authentication_method";
    auto& element = out.elements().emplace_back();
    element.id = id_;
    element.element.set_UserPermission(std::move(user_permission));
  }

 private:
  // A node some role names, and the entries that roles on it grant, each
  // encoded when first needed.
  struct Resolved {
    std::string_view key;  // the node's id (the map's own text, which stays put)
    std::size_t hash = 0;
    const Node* node = nullptr;
    bool has_leaf = false;     // the node is a leaf (it has a leaf id)
    bool table_leaf = false;   // its validation check and report are granted with it
    bool environment = false;  // an environment: its report is granted with it
    std::optional<std::string_view> owner, analyst, reports;
  };

  // The node id a role names; none for a manager.
  static const std::string* node_of(const data_science::shared::ParticipantPermission& role) {
    if (const auto* owner = std::get_if<data_science::shared::DataOwnerPermission>(&role)) return &owner->nodeId;
    if (const auto* analyst = std::get_if<data_science::shared::AnalystPermission>(&role)) return &analyst->nodeId;
    return nullptr;
  }

  // The node `id` (whose hash_of is `hash`) names, resolved once; throws
  // "No node found for '<id>'".
  Resolved& resolve(const std::string& id, std::size_t hash) {
    if (!slots_.empty()) {
      for (std::size_t i = hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
        const std::uint32_t slot = slots_[i];
        if (slot == 0) break;
        Resolved& known = resolved_[slot - 1];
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
    made.has_leaf = as_leaf(node) != nullptr;
    made.table_leaf = is_table_leaf(node);
    made.environment = !made.has_leaf && computation_kind(node) == kEnvironmentKind;
    if (2 * resolved_.size() > slots_.size()) {
      rehash(std::max<std::size_t>(64, 4 * resolved_.size()));
    } else {
      place(resolved_.size() - 1);
    }
    return resolved_.back();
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

  // Appends the entry of `grant` on the node `node_id`.
  void append_grant(std::string& out, Grant grant, std::string_view node_id) {
    const auto at = static_cast<std::size_t>(grant);
    if (kept_ids_[at] != nullptr) kept_ids_[at]->assign_viewed(node_id.data(), node_id.size());
    room_encoding::append_permission_entry(kept_[at], out);
  }
  // The id `node.key` + `suffix`, in the writer's scratch text.
  std::string_view suffixed(const Resolved& node, std::string_view suffix) {
    id_of_.assign(node.key).append(suffix);
    return id_of_;
  }
  void append_reports(std::string& out, const Resolved& node) {
    append_grant(out, Grant::Retrieve, suffixed(node, "_validation_check"));
    append_grant(out, Grant::Execute, id_of_);
    append_grant(out, Grant::Retrieve, suffixed(node, "_validation_report"));
    append_grant(out, Grant::Execute, id_of_);
  }

  // A data owner's: its leaf, its target, and, unless they come after all
  // roles, the reports of a table leaf.
  std::string_view owner_grants(Resolved& node) {
    if (!node.owner) {
      made_.clear();
      append_grant(made_, Grant::LeafCrud, *enclave_leaf_node_id(*node.node));
      const std::string target = target_(*node.node);
      append_grant(made_, Grant::Execute, target);
      append_grant(made_, Grant::Retrieve, target);
      if (R == Reports::AfterTheOwnerRole && node.table_leaf) append_reports(made_, node);
      node.owner = pool_.keep(made_);
    }
    return *node.owner;
  }
  // An analyst's: the target, and an environment's report.
  std::string_view analyst_grants(Resolved& node) {
    if (!node.analyst) {
      made_.clear();
      const std::string target = target_(*node.node);
      append_grant(made_, Grant::Execute, target);
      append_grant(made_, Grant::Retrieve, target);
      if (node.environment) {
        append_grant(made_, Grant::Execute, suffixed(node, "_env_report"));
        append_grant(made_, Grant::Retrieve, id_of_);
      }
      node.analyst = pool_.keep(made_);
    }
    return *node.analyst;
  }
  // A table leaf's reports, where they come after all roles.
  std::string_view report_grants(Resolved& node) {
    if (!node.reports) {
      made_.clear();
      append_reports(made_, node);
      node.reports = pool_.keep(made_);
    }
    return *node.reports;
  }

  const NodeMap<Node>& nodes_;
  Target target_;
  // The entries of the base list and of a manager role.
  std::string base_;
  std::string manager_;
  // The message of each grant kind, whose node id views the id named while
  // it is encoded.
  std::array<Permission, 4> kept_;
  std::array<proto::Text*, 4> kept_ids_{};
  // Resolved nodes, in the order first named, and an open-addressing table
  // over them (slot = index + 1, 0 empty).
  std::vector<Resolved> resolved_;
  std::vector<std::uint32_t> slots_;
  TextPool pool_;
  // Scratch: a participant's roles' hashes, its pieces and id, an entry
  // list being made, an id.
  std::vector<std::size_t> hashes_;
  std::vector<std::string_view> pieces_;
  std::string id_;
  std::string made_;
  std::string id_of_;
  std::string entries_;
};

// Appends the element "participant_<user>" whose permissions are
// `permissions` followed by those of the participant's roles. Throws
// CompileError "No node found for '<id>'" (the list is then left as it was).
template <Reports R, class Node, class Target>
void append_user_permission(const data_science::shared::Participant& participant, std::vector<Permission> permissions,
                            Elements& elements, const NodeMap<Node>& nodes, Target target) {
  PermissionWriter<R, Node, Target>(nodes, target, permissions).add(participant, elements);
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
