#include "kvl/data_science/node_model_v9/lookups.hpp"

#include <array>
#include <string_view>

#include "kvl/data_science/shared/errors.hpp"
#include "kvl/error/error.hpp"

namespace kvl::data_science::node_model_v9 {

namespace {

// Per computation kind, in the order of ComputationNodeKindV9: the suffix of
// the enclave node that permissions name, and the suffix of the enclave node
// through which consumers read the result.
struct KindSuffixes {
  std::string_view permission;
  std::string_view dependency;
};
constexpr std::array<KindSuffixes, std::variant_size_v<ComputationNodeKindV9::variant>> kComputationSuffixes{{
    {"", ""},                                     // sql
    {"_container", "_container"},                 // sqlite
    {"_container", "_container"},                 // scripting
    {"_container", "_container"},                 // syntheticData
    {"", ""},                                     // s3Sink
    {"_match_filter_node", "_match_node"},        // match
    {"", ""},                                     // post
    {"", ""},                                     // preview
    {"", ""},                                     // importConnector
    {"", ""},                                     // exportConnector
    {"", ""},                                     // datasetSink
    {"_env_create", "_env_create"},               // environment
}};

constexpr std::string_view kTableLeafMain = "_validation";
constexpr std::string_view kTableLeafCheck = "_validation_check";

const node_model_v2::LeafNodeV2* as_leaf(const NodeV9& node) {
  return std::get_if<node_model_v2::LeafNodeV2>(&node.kind);
}

bool is_table_leaf(const node_model_v2::LeafNodeV2& leaf) {
  return std::holds_alternative<node_model_v2::TableLeafNodeV2>(leaf.kind);
}

std::string with_suffix(const std::string& id, std::string_view suffix) {
  std::string out;
  out.reserve(id.size() + suffix.size());
  out.append(id).append(suffix);
  return out;
}

}  // namespace

std::optional<std::string> get_enclave_leaf_node_id(const std::string& node_id, const NodeMap& nodes) {
  auto it = nodes.find(node_id);
  if (it == nodes.end()) return std::nullopt;
  return get_enclave_leaf_node_id(*it->second);
}

std::optional<std::string> get_enclave_leaf_node_id(const NodeV9& node) {
  const auto* leaf = as_leaf(node);
  if (leaf == nullptr) return std::nullopt;
  return is_table_leaf(*leaf) ? with_suffix(node.id, "_leaf") : node.id;
}

std::string get_dependency_node_name(const std::string& node_id, const NodeMap& nodes) {
  auto it = nodes.find(node_id);
  if (it == nodes.end()) throw error::CompileError("Node not found");
  return it->second->name;
}

std::string get_enclave_dependency_node_id_from_node_permissions(const NodeV9& node) {
  if (const auto* leaf = as_leaf(node)) {
    return is_table_leaf(*leaf) ? with_suffix(node.id, kTableLeafMain) : node.id;
  }
  const auto& computation = std::get<ComputationNodeV9>(node.kind);
  return with_suffix(node.id, kComputationSuffixes[computation.kind.index()].permission);
}

DependencySuffixes get_enclave_dependency_suffixes(const NodeV9& node) {
  if (const auto* leaf = as_leaf(node)) {
    if (is_table_leaf(*leaf)) return {kTableLeafMain, kTableLeafCheck, true};
    return {};
  }
  const auto& computation = std::get<ComputationNodeV9>(node.kind);
  return {kComputationSuffixes[computation.kind.index()].dependency, {}, false};
}

DependencyNodeIds get_enclave_dependency_node_id_from_node(const NodeV9& node) {
  const DependencySuffixes suffixes = get_enclave_dependency_suffixes(node);
  DependencyNodeIds ids{with_suffix(node.id, suffixes.main), {}};
  if (suffixes.has_extra) ids.further.push_back(with_suffix(node.id, suffixes.extra));
  return ids;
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

::dataset_sink::SinkInput try_into_sink_input_v9(node_model_v6::DatasetSinkInput input, const NodeMap& nodes,
                                                 DependencyLookup lookup) {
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
  auto ids = dependency_ids(input.dependency, nodes, lookup);
  if (!ids) throw data_science::shared::no_node_found(input.dependency);
  out.dependency = std::move(ids->main);
  out.name = std::move(input.datasetName);
  return out;
}

}  // namespace kvl::data_science::node_model_v9
