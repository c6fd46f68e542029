// What differs between the room and commit compilers of versions 15 and 16.
// Everything else of the two versions is the same code: the record types
// differ only in their names, and the node compiler is each version's own.
// The permission builder is one and the same for both; it is listed here so
// that each version names what it calls.
//
// The node compilers take an ElementIndex kept over the element list for
// the whole compilation of a room or commit.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "kvl/data_science/shared/commit_compile_context_state.hpp"
#include "kvl/data_science/shared/enclave_specifications.hpp"
#include "kvl/data_science/v16/commit/node_compiler.hpp"
#include "kvl/data_science/v16/commit/participant_permissions.hpp"
#include "kvl/data_science/v9/shared/lookups.hpp"
#include "kvl/data_science/v9/shared/room_records.hpp"
#include "kvl/data_science/versions.hpp"
#include "kvl/proto/compute_container.pb.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/validation/element_index.hpp"

namespace kvl::data_science::v16::commit {

using Elements = std::vector<::data_room::ConfigurationElement>;
using Proxy = std::optional<::compute_container::ProxyConfiguration>;

template <unsigned N>
struct RoomVersionTraits;

template <>
struct RoomVersionTraits<16> {
  static void add_node_configuration_elements(v9::shared::NodeV9 node, Elements& elements,
                                              validation::ElementIndex& index,
                                              const data_science::shared::EnclaveSpecificationContexts& specifications,
                                              const v9::shared::NodeMap& nodes, bool force_spark_validation,
                                              Proxy proxy) {
    v16::shared::add_node_configuration_elements(std::move(node), elements, index, specifications, nodes,
                                                 force_spark_validation, std::move(proxy));
  }
  static void add_participant_permission_configuration_elements(data_science::shared::Participant participant,
                                                                std::vector<::data_room::Permission> permissions,
                                                                Elements& elements, const v9::shared::NodeMap& nodes) {
    v16::shared::add_participant_permission_configuration_elements(std::move(participant), std::move(permissions),
                                                                   elements, nodes);
  }
};

template <>
struct RoomVersionTraits<15> {
  static void add_node_configuration_elements(v9::shared::NodeV9 node, Elements& elements,
                                              validation::ElementIndex& index,
                                              const data_science::shared::EnclaveSpecificationContexts& specifications,
                                              const v9::shared::NodeMap& nodes, bool force_spark_validation,
                                              Proxy proxy) {
    v15::shared::add_node_configuration_elements(std::move(node), elements, index, specifications, nodes,
                                                 force_spark_validation, std::move(proxy));
  }
  static void add_participant_permission_configuration_elements(data_science::shared::Participant participant,
                                                                std::vector<::data_room::Permission> permissions,
                                                                Elements& elements, const v9::shared::NodeMap& nodes) {
    v15::shared::add_participant_permission_configuration_elements(std::move(participant), std::move(permissions),
                                                                   elements, nodes);
  }
};

// The record types of version N (15 or 16).
template <unsigned N>
using ConfigurationOf = v9::shared::DataScienceDataRoomConfigurationModel<N>;
template <unsigned N>
using InteractiveOf = v9::shared::InteractiveDataScienceDataRoomModel<N>;
template <unsigned N>
using ContextStateOf = data_science::shared::CommitCompileContextState<N>;

}  // namespace kvl::data_science::v16::commit
