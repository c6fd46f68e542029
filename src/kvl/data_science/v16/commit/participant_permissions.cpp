#include "kvl/data_science/v16/commit/participant_permissions.hpp"

#include <array>
#include <string_view>
#include <utility>
#include <variant>

#include "kvl/data_science/shared/errors.hpp"

namespace kvl::data_science::v16::shared {

namespace {

using ::data_room::Permission;
using data_science::shared::no_node_found;
using v9::shared::ComputationNodeKindV9;
using v9::shared::ComputationNodeV9;
using v9::shared::NodeV9;

// The suffix of the enclave node that permissions name, per computation
// kind in declaration order. Import connectors depend on their connector
// kind and are handled apart.
constexpr std::array<std::string_view, std::variant_size_v<ComputationNodeKindV9::variant>> kComputationSuffix{
    "",                    // sql
    "_container",          // sqlite
    "_container",          // scripting
    "_container",          // syntheticData
    "",                    // s3Sink
    "_match_filter_node",  // match
    "",                    // post
    "",                    // preview
    "",                    // importConnector (all but snowflake)
    "",                    // exportConnector
    "",                    // datasetSink
    "_env_create",         // environment
};
constexpr std::string_view kSnowflakeImportSuffix = "_container";

void execute(std::vector<Permission>& out, std::string id) {
  out.emplace_back().permission.set_ExecuteComputePermission().compute_node_id = std::move(id);
}
void retrieve(std::vector<Permission>& out, std::string id) {
  out.emplace_back().permission.set_RetrieveComputeResultPermission().compute_node_id = std::move(id);
}

const NodeV9& find_node(const std::string& id, const v9::shared::NodeMap& nodes) {
  auto it = nodes.find(id);
  if (it == nodes.end()) throw no_node_found(id);
  return *it->second;
}

bool is_table_leaf(const NodeV9& node) {
  const auto* leaf = std::get_if<v4::shared::LeafNodeV2>(&node.kind);
  return leaf != nullptr && std::holds_alternative<v4::shared::TableLeafNodeV2>(leaf->kind);
}

bool is_environment(const NodeV9& node) {
  const auto* computation = std::get_if<ComputationNodeV9>(&node.kind);
  return computation != nullptr && std::holds_alternative<v9::shared::EnvironmentComputationNode>(computation->kind);
}

void add_data_owner(const std::string& id, std::vector<Permission>& out, const v9::shared::NodeMap& nodes) {
  auto leaf_id = v9::shared::get_enclave_leaf_node_id(id, nodes);
  if (!leaf_id) throw no_node_found(id);
  out.emplace_back().permission.set_LeafCrudPermission().leaf_node_id = std::move(*leaf_id);
  const NodeV9& node = find_node(id, nodes);
  std::string target = v16::shared::get_enclave_dependency_node_id_from_node_permissions(node);
  execute(out, target);
  retrieve(out, std::move(target));
  if (is_table_leaf(node)) {
    retrieve(out, id + "_validation_check");
    execute(out, id + "_validation_check");
    retrieve(out, id + "_validation_report");
    execute(out, id + "_validation_report");
  }
}

void add_analyst(const std::string& id, std::vector<Permission>& out, const v9::shared::NodeMap& nodes) {
  const NodeV9& node = find_node(id, nodes);
  std::string target = v16::shared::get_enclave_dependency_node_id_from_node_permissions(node);
  execute(out, target);
  retrieve(out, std::move(target));
  if (is_environment(node)) {
    execute(out, id + "_env_report");
    retrieve(out, id + "_env_report");
  }
}

}  // namespace

std::string get_enclave_dependency_node_id_from_node_permissions(const NodeV9& node) {
  std::string_view suffix;
  if (const auto* leaf = std::get_if<v4::shared::LeafNodeV2>(&node.kind)) {
    if (std::holds_alternative<v4::shared::TableLeafNodeV2>(leaf->kind)) suffix = "_validation";
  } else {
    const auto& kind = std::get<ComputationNodeV9>(node.kind).kind;
    const auto* import = std::get_if<v9::shared::ImportConnectorNodeV9>(&kind);
    suffix = import != nullptr && import->kind.index() == v9::shared::ImportConnectorKind::kSnowflake
                 ? kSnowflakeImportSuffix
                 : kComputationSuffix[kind.index()];
  }
  std::string out;
  out.reserve(node.id.size() + suffix.size());
  return out.append(node.id).append(suffix);
}

void add_participant_permission_configuration_elements(data_science::shared::Participant participant,
                                                       std::vector<Permission> permissions,
                                                       std::vector<::data_room::ConfigurationElement>& elements,
                                                       const v9::shared::NodeMap& nodes) {
  for (const auto& role : participant.permissions) {
    std::visit(
        [&](const auto& payload) {
          using T = std::decay_t<decltype(payload)>;
          if constexpr (std::is_same_v<T, data_science::shared::DataOwnerPermission>) {
            add_data_owner(payload.nodeId, permissions, nodes);
          } else if constexpr (std::is_same_v<T, data_science::shared::AnalystPermission>) {
            add_analyst(payload.nodeId, permissions, nodes);
          } else {
            permissions.emplace_back().permission.set_UpdateDataRoomStatusPermission();
          }
        },
        role);
  }
  auto& element = elements.emplace_back();
  element.id = "participant_" + participant.user;
  auto& user_permission = element.element.set_UserPermission();
  user_permission.email = std::move(participant.user);
  user_permission.permissions = std::move(permissions);
  user_permission.authentication_method_id = "authentication_method";
}

}  // namespace kvl::data_science::v16::shared
