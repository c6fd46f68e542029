#include "kvl/data_science/node_model_v2/model.hpp"

#include <utility>
#include <variant>

#include "kvl/data_science/node_model_v2/lookups.hpp"
#include "kvl/data_science/node_model_v2/participant_permissions.hpp"

namespace kvl::data_science::node_model_v2 {

namespace {
using permissions::Reports;
static_assert(std::variant_size_v<ComputationNodeKindV2::variant> == 7);
}  // namespace

std::string get_enclave_dependency_node_id_from_node_permissions(const NodeV2& node) {
  return permission_node_id(node);
}

DependencySuffixes get_enclave_dependency_suffixes(const NodeV2& node) { return dependency_suffixes(node); }

void add_participant_permission_configuration_elements(const data_science::shared::Participant& participant,
                                                       std::vector<::data_room::Permission> permissions,
                                                       std::vector<::data_room::ConfigurationElement>& elements,
                                                       const NodeMap& nodes, PermissionTarget target) {
  permissions::append_user_permission<Reports::AfterAllRoles>(participant, std::move(permissions), elements, nodes,
                                                              target);
}

void add_participants_permission_configuration_elements(
    const std::vector<data_science::shared::Participant>& participants, bool enable_development, bool interactive,
    std::vector<::data_room::ConfigurationElement>& elements, const NodeMap& nodes, PermissionTarget target,
    room_encoding::ElementStream* stream) {
  permissions::append_user_permissions<Reports::AfterAllRoles>(participants, enable_development, interactive,
                                                               elements, nodes, target, stream);
}

}  // namespace kvl::data_science::node_model_v2

// The JSON reading and writing steps of the records declared in node.hpp, model.hpp,
// made once here for every file that reads or writes them.
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v2::TableLeafNodeColumnV2);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v2::ValidationNodeV2);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v2::TableLeafNodeV2);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v2::LeafNodeKindV2);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v2::LeafNodeV2);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v2::SqliteComputationNode);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v2::PostComputationNode);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v2::ComputationNodeKindV2);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v2::ComputationNodeV2);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v2::NodeKindV2);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v2::NodeV2);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v2::AddComputationCommitV2);
KVL_JSON_STEPS_HERE(kvl::data_science::node_model_v2::DataScienceCommitKindV2);
