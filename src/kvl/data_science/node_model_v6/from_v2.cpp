#include "kvl/data_science/node_model_v6/from_v2.hpp"

#include <utility>
#include <variant>

namespace kvl::data_science::node_model_v6 {

using node_model_v2::ComputationNodeKindV2;
using node_model_v2::ComputationNodeV2;
using node_model_v2::LeafNodeV2;

NodeV6 into_node_v6(node_model_v2::NodeV2 node) {
  NodeV6 out{std::move(node.id), std::move(node.name), {}};
  if (auto* leaf = std::get_if<LeafNodeV2>(&node.kind)) {
    out.kind = std::move(*leaf);
    return out;
  }
  auto& kind = std::get<ComputationNodeV2>(node.kind).kind;
  // Every version-2 kind is a version-6 kind at the same position.
  out.kind = ComputationNodeV6{std::visit(
      [](auto& record) { return ComputationNodeKindV6(std::move(record)); },
      static_cast<ComputationNodeKindV2::variant&>(kind))};
  return out;
}

}  // namespace kvl::data_science::node_model_v6
