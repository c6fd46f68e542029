#include "kvl/data_science/node_model_v9/from_v6.hpp"

#include <type_traits>
#include <utility>
#include <variant>

namespace kvl::data_science::node_model_v9 {

namespace {

namespace v6 = node_model_v6;

ScriptingComputationNodeV9 from_v6(data_science::shared::ScriptingComputationNode node) {
  ScriptingComputationNodeV9 out;
  out.staticContentSpecificationId = std::move(node.staticContentSpecificationId);
  out.scriptingSpecificationId = std::move(node.scriptingSpecificationId);
  if (node.scriptingLanguage == data_science::shared::ScriptingLanguage::R) {
    out.scriptingLanguage = std::monostate{};
  } else {
    out.scriptingLanguage = PythonOptions{};
  }
  out.output = std::move(node.output);
  out.mainScript = std::move(node.mainScript);
  out.additionalScripts = std::move(node.additionalScripts);
  out.dependencies = std::move(node.dependencies);
  out.enableLogsOnError = node.enableLogsOnError;
  out.enableLogsOnSuccess = node.enableLogsOnSuccess;
  out.minimumContainerMemorySize = node.minimumContainerMemorySize;
  out.extraChunkCacheSizeToAvailableMemoryRatio = node.extraChunkCacheSizeToAvailableMemoryRatio;
  return out;
}

ImportConnectorNodeV9 from_v6(v6::ImportConnectorNode node) {
  return {ImportConnectorKind(std::get<0>(std::move(node.kind))), std::move(node.credentialsDependency),
          std::move(node.specificationId)};
}

ExportConnectorNodeV9 from_v6(v6::ExportConnectorNode node) {
  return {ExportConnectorKind(std::get<0>(std::move(node.kind))),
          CredentialsDependencyV9(std::in_place_index<CredentialsDependencyV9::kUser>,
                                  std::move(node.credentialsDependency)),
          std::move(node.specificationId), std::move(node.dependency)};
}

// The kinds whose record both models share.
template <class Record>
Record from_v6(Record record) {
  return record;
}

}  // namespace

NodeV9 from_node_v6(v6::NodeV6 node) {
  NodeV9 out;
  out.id = std::move(node.id);
  out.name = std::move(node.name);
  if (auto* leaf = std::get_if<node_model_v2::LeafNodeV2>(&node.kind)) {
    out.kind = std::move(*leaf);
    return out;
  }
  auto& kind = std::get<v6::ComputationNodeV6>(node.kind).kind;
  out.kind = ComputationNodeV9{std::visit(
      [](auto& record) -> ComputationNodeKindV9 { return from_v6(std::move(record)); },
      static_cast<v6::ComputationNodeKindV6::variant&>(kind))};
  return out;
}

}  // namespace kvl::data_science::node_model_v9
