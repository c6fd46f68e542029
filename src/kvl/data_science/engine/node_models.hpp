// The node models the engine compiles (versions 4 and 5: the version-2
// model; 6 to 8: the version-6 model; 9 to 16: the version-9 model), by their node type: the steps of a
// room or commit compile that depend on the model and not on the version.
#pragma once

#include "kvl/data_science/node_model_v2/model.hpp"
#include "kvl/data_science/node_model_v6/lookups.hpp"
#include "kvl/data_science/node_model_v9/lookups.hpp"
#include "kvl/data_science/node_model_v2/participant_permissions.hpp"
#include "kvl/data_science/node_model_v9/participant_permissions.hpp"

namespace kvl::data_science::engine {

template <class Node>
struct NodeModel;

using node_model_v2::permissions::PermissionWriter;
using node_model_v2::permissions::Reports;

// Per model: its participants' permission elements, one at a time and all
// of a room's, and the writer that serves a whole room or commit (the nodes
// that roles name resolved once for all of its participants).
template <>
struct NodeModel<node_model_v9::NodeV9> {
  using Writer = PermissionWriter<Reports::AfterTheOwnerRole, node_model_v9::NodeV9, node_model_v9::PermissionTarget>;
  static constexpr auto add_participant_permissions = &node_model_v9::add_participant_permission_configuration_elements;
  static constexpr auto add_participants_permissions =
      &node_model_v9::add_participants_permission_configuration_elements;
};

template <>
struct NodeModel<node_model_v6::NodeV6> {
  using Writer = PermissionWriter<Reports::AfterAllRoles, node_model_v6::NodeV6, node_model_v6::PermissionTarget>;
  static constexpr auto add_participant_permissions = &node_model_v6::add_participant_permission_configuration_elements;
  static constexpr auto add_participants_permissions =
      &node_model_v6::add_participants_permission_configuration_elements;
};

template <>
struct NodeModel<node_model_v2::NodeV2> {
  using Writer = PermissionWriter<Reports::AfterAllRoles, node_model_v2::NodeV2, node_model_v2::PermissionTarget>;
  static constexpr auto add_participant_permissions = &node_model_v2::add_participant_permission_configuration_elements;
  static constexpr auto add_participants_permissions =
      &node_model_v2::add_participants_permission_configuration_elements;
};

}  // namespace kvl::data_science::engine
