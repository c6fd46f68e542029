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
#include "kvl/room_encoding/room_encoding.hpp"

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

// What a commit compile has made besides its elements: the decoded ids and
// the changes to the participants, for the commit's history entry.
struct CommitCompileParts {
  data_science::shared::CommitIds ids;
  std::vector<data_science::shared::ParticipantChange> changes;
};

// The steps of a commit compile up to its modifications: the elements it
// adds are put into `added`, the participants' elements it changes into
// `changed` (each a list, or a sink writing into a stream of
// modifications), and the context takes the node and the specifications.
template <unsigned N>
CommitCompileParts compile_commit_elements(const CommitOf<N>& commit, ContextOf<N>& context,
                                           room_encoding::ElementSink added, room_encoding::ElementSink changed) {
  using Traits = VersionTraits<N>;
  using Node = typename Traits::Node;
  using data_science::shared::Participant;
  using data_science::shared::ParticipantPermission;
  auto& state = context.state();

  CommitCompileParts parts{data_science::shared::decode_commit_ids(commit.enclaveDataRoomId, commit.historyPin), {}};
  const auto& ids = parts.ids;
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

  for (const auto& specification : add.enclaveSpecifications) {
    data_science::shared::add_enclave_specification_configuration_elements(specification, added,
                                                                           state.enclave_specifications.edit());
  }
  validation::ElementIndex index;
  compile_node(node_version<N>(), *added_node, added.elements(), index, state.enclave_specifications, state.nodes,
               false, added.stream());

  // One writer for the whole commit: the nodes its participants' roles
  // name are resolved once.
  typename NodeModel<Node>::Writer permissions(
      state.nodes, Traits::permission_target,
      data_science::shared::get_basic_permissions(state.enable_development, state.interactive));
  auto analyst_permission = [&] {
    return ParticipantPermission(data_science::shared::AnalystPermission{node_id});
  };

  // The first participant of each user as this commit leaves it, for the
  // users it names; the history holds the others.
  std::unordered_map<std::string, Participant> named;
  auto& changes = parts.changes;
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
        permissions.add(participant, added);
        continue;
      }
    }
    auto& participant = found->second;
    participant.permissions.push_back(analyst_permission());
    if (latest) {
      permissions.add(participant, changed);
    } else if (auto then = state.participant_at_history_pin(ids.room_id, ids.history_pin, analyst)) {
      then->permissions.push_back(analyst_permission());
      permissions.add(*then, changed);
    } else {
      permissions.add(Participant{analyst, {analyst_permission()}}, added);
    }
  }
  return parts;
}

// The configuration commit without its modifications.
inline ::data_room::ConfigurationCommit commit_header(const std::string& id, const std::string& name,
                                                     const data_science::shared::CommitIds& ids) {
  ::data_room::ConfigurationCommit header;
  header.id = id;
  header.name = name;
  header.data_room_id = ids.room_id;
  header.data_room_history_pin = ids.history_pin;
  return header;
}

template <unsigned N>
CommitCompileResult<N> compile_commit(CommitOf<N> commit, ContextOf<N> context) {
  Elements added;
  Elements changed;
  auto parts = compile_commit_elements<N>(commit, context, added, changed);

  ::data_room::ConfigurationCommit configuration_commit = commit_header(commit.id, commit.name, parts.ids);
  auto& modifications = configuration_commit.modifications;
  modifications.reserve(added.size() + changed.size());
  for (auto& element : added) modifications.emplace_back().modification.set_Add().element = std::move(element);
  for (auto& element : changed) modifications.emplace_back().modification.set_Change().element = std::move(element);

  // The new pin covers every applied commit and this one, whichever state
  // the commit was written against.
  context.state().history.push(parts.ids.room_id, commit, configuration_commit, parts.changes);
  return CommitCompileResult<N>{std::move(commit), std::move(configuration_commit), std::move(context)};
}

// The same with the configuration commit written straight to bytes (its
// length-delimited encoding), no message of it built.
template <unsigned N>
EncodedCommitCompileResult<N> compile_commit_encoded(CommitOf<N> commit, ContextOf<N> context) {
  room_encoding::ElementStream added(room_encoding::ElementStream::Modifications{room_encoding::ElementStream::Modifications::Add});
  room_encoding::ElementStream changed(
      room_encoding::ElementStream::Modifications{room_encoding::ElementStream::Modifications::Change});
  added.keep_ids_if(&validation::ElementIndex::may_be_asked_for);
  changed.keep_ids_if(&validation::ElementIndex::may_be_asked_for);
  auto parts = compile_commit_elements<N>(commit, context, {added.elements(), &added}, {changed.elements(), &changed});
  added.take(added.elements());
  changed.take(changed.elements());
  std::string encoded = room_encoding::write_commit(commit_header(commit.id, commit.name, parts.ids), added, changed);
  std::size_t bare = 0;
  std::size_t prefix = 0;
  room_encoding::read_length_prefix(encoded, bare, prefix);
  context.state().history.push_encoded(parts.ids.room_id, commit, encoded.substr(prefix), parts.changes);
  return EncodedCommitCompileResult<N>{std::move(commit), std::move(encoded), std::move(context)};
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
