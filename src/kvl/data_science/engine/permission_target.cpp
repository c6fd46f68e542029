#include "kvl/data_science/engine/permission_target.hpp"

#include <array>
#include <string_view>
#include <utility>
#include <variant>

#include "kvl/data_science/engine/dependencies.hpp"

namespace kvl::data_science::engine {

namespace {

using node_model_v9::ComputationNodeKindV9;
using node_model_v9::ComputationNodeV9;
using node_model_v9::NodeV9;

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

}  // namespace

std::string permission_target_v15(const NodeV9& node) {
  std::string_view suffix;
  if (const auto* leaf = std::get_if<node_model_v2::LeafNodeV2>(&node.kind)) {
    if (std::holds_alternative<node_model_v2::TableLeafNodeV2>(leaf->kind)) suffix = "_validation";
  } else {
    const auto& kind = std::get<ComputationNodeV9>(node.kind).kind;
    const auto* import = std::get_if<node_model_v9::ImportConnectorNodeV9>(&kind);
    suffix = import != nullptr && import->kind.index() == node_model_v9::ImportConnectorKind::kSnowflake
                 ? kSnowflakeImportSuffix
                 : kComputationSuffix[kind.index()];
  }
  std::string out;
  out.reserve(node.id.size() + suffix.size());
  out.append(node.id).append(suffix);
  return out;  // returned as made (returning the reference append gives copies it)
}

}  // namespace kvl::data_science::engine
