// The room compile and verify of the engine, over the version traits.
// Included by version_compiler.hpp only.
#pragma once

#include <concepts>
#include <memory>
#include <type_traits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kvl/codec/base64.hpp"
#include "kvl/data_science/shared/history.hpp"
#include "kvl/data_science/shared/permissions.hpp"
#include "kvl/data_science/engine/commit_compiler.hpp"
#include "kvl/error/error.hpp"
#include "kvl/proto/codec.hpp"
#include "kvl/room_encoding/room_encoding.hpp"

namespace kvl::data_science::engine {

// The record types of version N.
template <unsigned N>
using ConfigurationOf = typename RoomOf<N>::Configuration;
template <unsigned N>
using InteractiveOf = typename RoomOf<N>::Interactive;

// The data room of a configuration and the commit compile context that
// its commits start from.
template <unsigned N>
using ConfigurationCompileResult = std::pair<::data_room::DataRoom, ContextOf<N>>;

// With a `stream`, the elements of the initial configuration are encoded
// into it as they are made and the data room given back is its header (no
// initial configuration): `stream->write_room(header)` is then the encoding
// of the room that the call without a stream gives.
//
// Given as an rvalue, the configuration is consumed (its nodes move into the
// context). Given as an lvalue, it is only read and the context borrows its
// nodes (they are not copied): that context must not outlive the
// configuration, which suits a compile whose context is dropped at once
// (verify's recompile).
template <unsigned N, class Configuration>
  requires std::same_as<std::remove_cvref_t<Configuration>, ConfigurationOf<N>>
ConfigurationCompileResult<N> compile_configuration(Configuration&& configuration, bool interactive,
                                                    room_encoding::ElementStream* stream = nullptr) {
  constexpr bool borrowed = std::is_lvalue_reference_v<Configuration>;
  using Traits = VersionTraits<N>;
  using Node = typename Traits::Node;
  data_science::shared::CommitCompileContextState<N> state;
  Elements own_elements;
  Elements& elements = stream ? stream->elements() : own_elements;
  if (stream) {
    // Later steps look up in the list only what the validation pipelines
    // ask for; the stream keeps no other id there.
    stream->keep_ids_if(&validation::ElementIndex::may_be_asked_for);
  } else {
    // Most nodes make a few elements; reserving for them spares the list
    // most of its regrowths (each a move of every element made so far).
    elements.reserve(configuration.enclaveSpecifications.size() + 3 * configuration.nodes.size() +
                     configuration.participants.size() + 1);
  }

  // Every node is known before the first one is compiled, so a node may
  // depend on one listed after it. Of two nodes with one id the later wins.
  // The context keeps the nodes themselves: the list they were read into
  // moves into one shared block, whose nodes the context's pointers share
  // (no node is moved or allocated one by one); they are compiled from
  // there, in the order given, duplicates included.
  auto& nodes = state.nodes.edit();
  nodes.reserve(configuration.nodes.size());
  std::shared_ptr<const void> owner;
  if constexpr (!borrowed) {
    owner = std::make_shared<const std::remove_cvref_t<decltype(configuration.nodes)>>(std::move(configuration.nodes));
  }
  const auto& listed = borrowed ? configuration.nodes
                                : *static_cast<const std::remove_cvref_t<decltype(configuration.nodes)>*>(owner.get());
  for (const auto& node : listed) nodes.insert_or_assign(node.id, std::shared_ptr<const Node>(owner, &node));

  const room_encoding::ElementSink out(elements, stream);
  auto& specifications = state.enclave_specifications.edit();
  for (auto& specification : configuration.enclaveSpecifications) {
    data_science::shared::add_enclave_specification_configuration_elements(std::move(specification), out,
                                                                           specifications);
  }
  if (stream) stream->take(elements);
  validation::ElementIndex index;
  for (const auto& node : listed) {
    compile_node(node_version<N>(), node, elements, index, state.enclave_specifications, state.nodes,
                 configuration.enableForceSparkValidation, stream);
    if (stream) stream->take(elements);
  }

  std::optional<std::string> secret_id;
  if (configuration.vudSecretIdBase64) {
    try {
      secret_id = codec::base64_decode(*configuration.vudSecretIdBase64);
    } catch (const codec::Base64Error& e) {
      throw error::CompileError("Failed to decode vud secret id: " + e.display());
    }
  }
  ::data_room::AuthenticationMethod method;
  method.zv_pki.emplace().root_certificate_pem = std::move(configuration.enclaveRootCertificatePem);
  if (secret_id) method.vud_secret.emplace().vud_secret_id = std::move(*secret_id);
  out.add_authentication_method("authentication_method", std::move(method));

  // One element per participant; the nodes their roles name are resolved
  // once for the whole room.
  typename NodeModel<Node>::Writer permissions(
      state.nodes, Traits::permission_target,
      data_science::shared::get_basic_permissions(configuration.enableDevelopment, interactive));
  std::size_t roles = 0;
  for (const auto& participant : configuration.participants) roles += participant.permissions.size();
  permissions.reserve(roles);
  for (const auto& participant : configuration.participants) permissions.add(participant, out);
  if (stream) stream->take(elements);

  if constexpr (borrowed) {
    state.history.set_initial_participants(configuration.participants);
  } else {
    state.history.set_initial_participants(std::move(configuration.participants));
  }
  state.enable_development = configuration.enableDevelopment;
  state.interactive = interactive;

  ConfigurationCompileResult<N> result{{}, ContextOf<N>(std::move(state))};
  auto& room = result.first;
  room.id = std::move(configuration.id);
  room.name = std::move(configuration.title);
  room.description = std::move(configuration.description);
  auto& policy = room.governance_protocol.emplace().policy;
  if (interactive) {
    policy.set_AffectedDataOwnersApprovePolicy();
  } else {
    policy.set_StaticDataRoomPolicy();
  }
  if (!stream) room.initial_configuration.emplace().elements = std::move(elements);
  return result;
}

// With a `stream`, as compile_configuration: the data room given back is
// the header of the room whose elements the stream holds, and the commits
// are given encoded (encoded_commits). An rvalue room is
// consumed; an lvalue room is only read and the context given back borrows
// its nodes (see compile_configuration).
template <unsigned N, class Room>
  requires std::same_as<std::remove_cvref_t<Room>, RoomOf<N>>
RoomCompileResult<N> compile_room(Room&& room, room_encoding::ElementStream* stream = nullptr) {
  constexpr bool borrowed = std::is_lvalue_reference_v<Room>;
  // The configuration passed on as the room was given: moved or read.
  auto pass = [](auto& configuration) -> decltype(auto) {
    if constexpr (borrowed) {
      return static_cast<const ConfigurationOf<N>&>(configuration);
    } else {
      return std::move(configuration);
    }
  };
  RoomCompileResult<N> result;
  if (auto* configuration = std::get_if<ConfigurationOf<N>>(&room)) {
    auto compiled = compile_configuration<N>(pass(*configuration), false, stream);
    result.data_room = std::move(compiled.first);
    result.context = std::move(compiled.second);
    return result;
  }
  auto& interactive = std::get<InteractiveOf<N>>(room);
  auto compiled = compile_configuration<N>(pass(interactive.initialConfiguration), true, stream);
  result.data_room = std::move(compiled.first);
  ContextOf<N> context = std::move(compiled.second);
  if (stream) {
    result.encoded_commits.reserve(interactive.commits.size());
  } else {
    result.commits.reserve(interactive.commits.size());
  }
  for (auto& commit : interactive.commits) {
    CommitOf<N> given = borrowed ? CommitOf<N>(commit) : CommitOf<N>(std::move(commit));
    if (stream) {
      auto applied = compile_commit_encoded<N>(std::move(given), std::move(context));
      result.encoded_commits.push_back(std::move(applied.configuration_commit));
      context = std::move(applied.context);
    } else {
      auto applied = compile_commit<N>(std::move(given), std::move(context));
      result.commits.push_back(std::move(applied.configuration_commit));
      context = std::move(applied.context);
    }
  }
  result.context = std::move(context);
  return result;
}

// Compiles the commits of an interactive room one after the other, as the
// room compile does, and gives `applied(pin)` the pin of each state a
// commit makes, in order. `before(commit)` sees each commit just before it
// is compiled and may change it (when the room is not const). The walk
// stops at the first commit that does not compile, and compiles no commit
// when the initial configuration does not; it never throws CompileError.
// The configuration is only read, its elements dropped as they are made.
template <unsigned N, class Room, class Before, class Applied>
  requires std::same_as<std::remove_const_t<Room>, RoomOf<N>>
void walk_commits(Room& room, Before&& before, Applied&& applied) {
  auto* interactive = std::get_if<InteractiveOf<N>>(&room);
  if (interactive == nullptr) return;
  // Compared with no room at all: every element mismatches and is dropped
  // unencoded, while the ids that later steps look up are still kept.
  room_encoding::ElementStream nowhere(room_encoding::ElementStream::Compare{});
  std::optional<ContextOf<N>> context;
  try {
    context.emplace(compile_configuration<N>(std::as_const(interactive->initialConfiguration), true, &nowhere).second);
  } catch (const error::CompileError&) {
    return;
  }
  for (auto& commit : interactive->commits) {
    before(commit);
    try {
      auto compiled = compile_commit_encoded<N>(CommitOf<N>(commit), std::move(*context));
      context.emplace(std::move(compiled.context));
    } catch (const error::CompileError&) {
      return;
    }
    const auto& history = std::as_const(*context).state().history;
    applied(history.at(history.size() - 1).metadata.history_pin);
  }
}

// "(room, [commit, ...])" in the debug text form.
inline std::string debug_text_of(const ::data_room::DataRoom& data_room,
                                 const std::vector<::data_room::ConfigurationCommit>& commits) {
  return "(" + proto::debug_text(data_room) + ", " + proto::debug_text(commits) + ")";
}

template <unsigned N>
RoomOf<N> verify_room(LowLevelDataRoom given, RoomOf<N> room) {
  std::optional<RoomCompileResult<N>> compiled;
  try {
    compiled.emplace(compile_room<N>(std::as_const(room)));
  } catch (const error::CompileError& e) {
    throw error::VerificationError::encoding(e);
  }
  if (!(compiled->data_room == given.data_room) || !(compiled->commits == given.commits)) {
    throw error::VerificationError::message("Expected: " + debug_text_of(given.data_room, given.commits) +
                                            " but got: " + debug_text_of(compiled->data_room, compiled->commits));
  }
  compiled.reset();  // it borrows the room's nodes
  return room;
}

}  // namespace kvl::data_science::engine
