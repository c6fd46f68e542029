#include "kvl/data_science/engine/dependencies.hpp"

#include <string_view>
#include <utility>
#include <variant>

#include "kvl/data_science/node_model_v2/lookups.hpp"
#include "kvl/data_science/shared/errors.hpp"
#include "kvl/error/error.hpp"

namespace kvl::data_science::engine {

std::string DependencyNodeIds::add_to_dependencies(std::vector<std::string>& dependencies) && {
  dependencies.push_back(node_id);
  for (auto& extra : extra_node_ids) dependencies.push_back(std::move(extra));
  return std::move(node_id);
}

namespace {

bool is_snowflake_import(const NodeV9& node) {
  const auto* computation = std::get_if<node_model_v9::ComputationNodeV9>(&node.kind);
  if (computation == nullptr) return false;
  const auto* import = std::get_if<node_model_v9::ImportConnectorNodeV9>(&computation->kind);
  return import != nullptr && import->kind.index() == node_model_v9::ImportConnectorKind::kSnowflake;
}

// This version's ids in the form the version-9 lookups take.
data_science::shared::DependencyNodeIds enclave_ids(const NodeV9& node) {
  if (is_snowflake_import(node)) return {std::string(node.id).append(kSnowflakeImportSuffix), {}};
  return node_model_v9::get_enclave_dependency_node_id_from_node(node);
}

}  // namespace

node_model_v9::DependencySuffixes get_enclave_dependency_suffixes(const NodeV9& node) {
  if (is_snowflake_import(node)) return {kSnowflakeImportSuffix, {}, false};
  return node_model_v9::get_enclave_dependency_suffixes(node);
}

DependencyNodeIds get_enclave_dependency_node_id_from_node(const NodeV9& node) {
  auto ids = enclave_ids(node);
  return {std::move(ids.main), std::move(ids.further)};
}

DependencyNodeIds dependency_node_ids(const NodeRef& node) {
  auto ids = node_model_v2::dependency_node_ids(node.id, node.suffixes);
  return {std::move(ids.main), std::move(ids.further)};
}

std::vector<node_model_v9::TableDependencyEntry> construct_table_dependency_mappings(
    const std::vector<data_science::shared::TableMapping>& dependencies, const NodeIndex& nodes) {
  std::vector<node_model_v9::TableDependencyEntry> entries;
  entries.reserve(dependencies.size());
  for (const auto& mapping : dependencies) {
    auto found = nodes.find(mapping.nodeId);
    if (!found) throw data_science::shared::no_node_found(mapping.nodeId);
    auto& entry = entries.emplace_back();
    entry.node_id = mapping.nodeId;
    entry.ids = node_model_v2::dependency_node_ids(found->id, found->suffixes);
    entry.mapping.table = mapping.tableName;
    entry.mapping.dependency = entry.ids.main;
  }
  return entries;
}

std::vector<node_model_v9::TableDependencyEntry> construct_table_dependency_mappings(
    const std::vector<data_science::shared::TableMapping>& dependencies, const NodeMap& nodes) {
  return engine::construct_table_dependency_mappings(dependencies, NodeIndexV9(nodes));
}

std::optional<DependencyNodeIds> get_enclave_dependency_node_ids(const std::string& id, const NodeMap& nodes) {
  auto it = nodes.find(id);
  if (it == nodes.end()) return std::nullopt;
  return engine::get_enclave_dependency_node_id_from_node(*it->second);
}

std::vector<std::string> collect_dependency_node_ids(const std::vector<std::string>& ids, const NodeMap& nodes,
                                                     std::vector<std::string>& dependencies) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (const auto& id : ids) {
    auto found = engine::get_enclave_dependency_node_ids(id, nodes);
    if (!found) throw error::CompileError("Node not found");
    out.push_back(std::move(*found).add_to_dependencies(dependencies));
  }
  return out;
}

::dataset_sink::SinkInput try_into_sink_input_v9(node_model_v6::DatasetSinkInput input, const NodeIndex& nodes) {
  auto found = nodes.find(input.dependency);
  if (!found) throw data_science::shared::no_node_found(input.dependency);
  return node_model_v9::sink_input_of(std::move(input), engine::dependency_node_ids(*found).node_id);
}

::dataset_sink::SinkInput try_into_sink_input_v9(node_model_v6::DatasetSinkInput input, const NodeMap& nodes) {
  return engine::try_into_sink_input_v9(std::move(input), NodeIndexV9(nodes));
}

::dataset_sink::SinkInput try_into_sink_input_v16(node_model_v6::DatasetSinkInput input, const NodeIndex& nodes) {
  // Version 9's input, with a single selected file stored under the dataset
  // name.
  ::dataset_sink::SinkInput out = engine::try_into_sink_input_v9(std::move(input), nodes);
  if (auto* zip = out.file.get_zip()) {
    if (auto* selection = zip->selection.get_files(); selection != nullptr && selection->files.size() == 1) {
      selection->files.front().alias = out.name;
    }
  }
  return out;
}

::dataset_sink::SinkInput try_into_sink_input_v16(node_model_v6::DatasetSinkInput input, const NodeMap& nodes) {
  return engine::try_into_sink_input_v16(std::move(input), NodeIndexV9(nodes));
}

}  // namespace kvl::data_science::engine
