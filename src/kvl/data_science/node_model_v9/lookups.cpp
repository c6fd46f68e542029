#include "kvl/data_science/node_model_v9/lookups.hpp"

#include <string_view>
#include <variant>

#include "kvl/data_science/node_model_v2/lookups.hpp"

#include "kvl/data_science/shared/errors.hpp"
#include "kvl/error/error.hpp"

namespace kvl::data_science::node_model_v9 {

namespace v2 = node_model_v2;
static_assert(v2::kComputationSuffixes.size() == std::variant_size_v<ComputationNodeKindV9::variant>);

std::optional<std::string> get_enclave_leaf_node_id(const std::string& node_id, const NodeMap& nodes) {
  auto it = nodes.find(node_id);
  if (it == nodes.end()) return std::nullopt;
  return get_enclave_leaf_node_id(*it->second);
}

std::optional<std::string> get_enclave_leaf_node_id(const NodeV9& node) { return v2::enclave_leaf_node_id(node); }

std::string get_dependency_node_name(const std::string& node_id, const NodeMap& nodes) {
  auto it = nodes.find(node_id);
  if (it == nodes.end()) throw error::CompileError("Node not found");
  return it->second->name;
}

std::string get_enclave_dependency_node_id_from_node_permissions(const NodeV9& node) {
  return v2::permission_node_id(node);
}

DependencySuffixes get_enclave_dependency_suffixes(const NodeV9& node) { return v2::dependency_suffixes(node); }

DependencyNodeIds get_enclave_dependency_node_id_from_node(const NodeV9& node) {
  return v2::dependency_node_ids(node.id, get_enclave_dependency_suffixes(node));
}

std::optional<DependencyNodeIds> get_enclave_dependency_node_ids(const std::string& node_id, const NodeMap& nodes) {
  auto it = nodes.find(node_id);
  if (it == nodes.end()) return std::nullopt;
  return get_enclave_dependency_node_id_from_node(*it->second);
}

}  // namespace kvl::data_science::node_model_v9

namespace kvl::data_science::node_model_v9 {

namespace {

std::optional<DependencyNodeIds> dependency_ids(const std::string& node_id, const NodeMap& nodes,
                                                DependencyLookup lookup) {
  auto it = nodes.find(node_id);
  if (it == nodes.end()) return std::nullopt;
  return lookup(*it->second);
}

}  // namespace

std::vector<TableDependencyEntry> construct_table_dependency_mappings(
    const std::vector<data_science::shared::TableMapping>& dependencies, const NodeMap& nodes,
    DependencyLookup lookup) {
  std::vector<TableDependencyEntry> entries;
  entries.reserve(dependencies.size());
  for (const auto& mapping : dependencies) {
    auto ids = dependency_ids(mapping.nodeId, nodes, lookup);
    if (!ids) throw data_science::shared::no_node_found(mapping.nodeId);
    auto& entry = entries.emplace_back();
    entry.node_id = mapping.nodeId;
    entry.mapping.table = mapping.tableName;
    entry.mapping.dependency = ids->main;
    entry.ids = std::move(*ids);
  }
  return entries;
}

::dataset_sink::SinkInput sink_input_of(node_model_v6::DatasetSinkInput input, std::string dependency) {
  using node_model_v6::InputDataType;
  using node_model_v6::ZipInputDataType;
  ::dataset_sink::SinkInput out;
  if (input.inputDataType.index() == InputDataType::kRaw) {
    out.file.set_raw();
  } else {
    auto& zip = std::get<InputDataType::kZip>(input.inputDataType);
    auto& selection = out.file.set_zip().selection;
    if (zip.index() == ZipInputDataType::kAll) {
      selection.set_all();
    } else {
      auto& files = selection.set_files().files;
      auto& names = std::get<ZipInputDataType::kFiles>(zip);
      files.reserve(names.size());
      for (auto& name : names) files.emplace_back().name = std::move(name);
    }
  }
  out.dependency = std::move(dependency);
  out.name = std::move(input.datasetName);
  return out;
}

::dataset_sink::SinkInput try_into_sink_input_v9(node_model_v6::DatasetSinkInput input, const NodeMap& nodes,
                                                 DependencyLookup lookup) {
  auto ids = dependency_ids(input.dependency, nodes, lookup);
  if (!ids) throw data_science::shared::no_node_found(input.dependency);
  return sink_input_of(std::move(input), std::move(ids->main));
}

}  // namespace kvl::data_science::node_model_v9
