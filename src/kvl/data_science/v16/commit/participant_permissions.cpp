#include "kvl/data_science/v16/commit/participant_permissions.hpp"

#include <array>
#include <string_view>
#include <utility>
#include <variant>

#include "kvl/data_science/v9/shared/participant_permissions.hpp"

namespace kvl::data_science::v16::shared {

namespace {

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
                                                       std::vector<::data_room::Permission> permissions,
                                                       std::vector<::data_room::ConfigurationElement>& elements,
                                                       const v9::shared::NodeMap& nodes) {
  v9::shared::add_participant_permission_configuration_elements(std::move(participant), std::move(permissions),
                                                                elements, nodes,
                                                                &get_enclave_dependency_node_id_from_node_permissions);
}

}  // namespace kvl::data_science::v16::shared
