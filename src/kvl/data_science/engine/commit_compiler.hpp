// The commit compile and verify of the engine, over the version traits.
// Included by version_compiler.hpp only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "kvl/codec/sha256.hpp"
#include "kvl/data_science/shared/errors.hpp"
#include "kvl/data_science/shared/history.hpp"
#include "kvl/data_science/shared/permissions.hpp"
#include "kvl/data_science/engine/node_compiler.hpp"
#include "kvl/data_science/shared/commit_compile_context_state.hpp"
#include "kvl/data_science/shared/enclave_specifications.hpp"
#include "kvl/data_science/engine/node_models.hpp"
#include "kvl/data_science/versions.hpp"
#include "kvl/error/error.hpp"
#include "kvl/proto/codec.hpp"

namespace kvl::data_science::engine {

// The position, among the states of the room, of the state that the pin
// names: 0 for the initial state, k for the state after the k-th applied
// commit; nothing when the pin names no state.
template <class State>
std::optional<std::size_t> position_of_pin(const State& context, const std::string& room_id, const std::string& pin) {
  if (pin.size() != 32) return std::nullopt;
  if (pin == codec::digest_bytes(codec::sha256(room_id))) return 0;
  const auto position = context.history.position_by_pin(pin);
  if (!position) return std::nullopt;
  return *position + 1;
}

template <unsigned N>
CommitCompileResult<N> compile_commit(CommitOf<N> commit, ContextOf<N> context) {
  using Traits = VersionTraits<N>;
  using Node = typename Traits::Node;
  using data_science::shared::Participant;
  using data_science::shared::ParticipantPermission;
  auto& state = context.state();

  auto ids = data_science::shared::decode_commit_ids(commit.enclaveDataRoomId, commit.historyPin);
  const auto position = position_of_pin(state, ids.room_id, ids.history_pin);
  if (!position) throw error::CompileError("History pin does not refer to an existing history");
  const bool latest = *position == state.history.size();

  const auto& add = std::get<0>(commit.kind);
  const std::string& node_id = add.node.id;
  if (state.nodes->contains(node_id)) {
    if (!latest) throw error::CompileError("Merge conflict: Trying to add node that was added previously");
    throw error::CompileError("Node with id " + node_id + " already exists");
  }
  const auto added_node = std::make_shared<const Node>(add.node);
  state.nodes.edit().try_emplace(node_id, added_node);

  Elements added;
  Elements changed;
  for (const auto& specification : add.enclaveSpecifications) {
    data_science::shared::add_enclave_specification_configuration_elements(specification, added,
                                                                           state.enclave_specifications.edit());
  }
  validation::ElementIndex index;
  compile_node(node_version<N>(), *added_node, added, index, state.enclave_specifications, state.nodes, false);

  auto make_permission_element = [&](Participant participant, Elements& target) {
    NodeModel<Node>::add_participant_permissions(
        std::move(participant), data_science::shared::get_basic_permissions(state.enable_development, state.interactive),
        target, state.nodes, Traits::permission_target);
  };
  auto analyst_permission = [&] {
    return ParticipantPermission(data_science::shared::AnalystPermission{node_id});
  };

  // The first participant of each user as this commit leaves it, for the
  // users it names; the history holds the others.
  std::unordered_map<std::string, Participant> named;
  std::vector<data_science::shared::ParticipantChange> changes;
  named.reserve(add.analysts.size());
  changes.reserve(add.analysts.size());
  for (const auto& analyst : add.analysts) {
    changes.push_back({analyst, analyst_permission()});
    auto found = named.find(analyst);
    if (found == named.end()) {
      if (auto current = state.history.participant(analyst)) {
        found = named.emplace(analyst, std::move(*current)).first;
      } else {
        auto& participant = named.emplace(analyst, Participant{analyst, {analyst_permission()}}).first->second;
        make_permission_element(participant, added);
        continue;
      }
    }
    auto& participant = found->second;
    participant.permissions.push_back(analyst_permission());
    if (latest) {
      make_permission_element(participant, changed);
    } else if (auto then = state.participant_at_history_pin(ids.room_id, ids.history_pin, analyst)) {
      then->permissions.push_back(analyst_permission());
      make_permission_element(std::move(*then), changed);
    } else {
      make_permission_element(Participant{analyst, {analyst_permission()}}, added);
    }
  }

  ::data_room::ConfigurationCommit configuration_commit;
  configuration_commit.id = commit.id;
  configuration_commit.name = commit.name;
  configuration_commit.data_room_id = ids.room_id;
  configuration_commit.data_room_history_pin = ids.history_pin;
  auto& modifications = configuration_commit.modifications;
  modifications.reserve(added.size() + changed.size());
  for (auto& element : added) modifications.emplace_back().modification.set_Add().element = std::move(element);
  for (auto& element : changed) modifications.emplace_back().modification.set_Change().element = std::move(element);

  // The new pin covers every applied commit and this one, whichever state
  // the commit was written against.
  state.history.push(ids.room_id, commit, configuration_commit, changes);
  return CommitCompileResult<N>{std::move(commit), std::move(configuration_commit), std::move(context)};
}

template <unsigned N>
CommitOf<N> verify_commit(CommitOf<N> commit, ::data_room::ConfigurationCommit given, ContextOf<N> context) {
  ::data_room::ConfigurationCommit compiled;
  try {
    compiled = compile_commit<N>(commit, std::move(context)).configuration_commit;
  } catch (const error::CompileError& e) {
    throw error::VerificationError::encoding(e);
  }
  if (!(compiled == given)) {
    throw error::VerificationError::message("Expected: " + proto::debug_text(given) +
                                            " but got: " + proto::debug_text(compiled));
  }
  return commit;
}

}  // namespace kvl::data_science::engine
