#include "kvl/data_science/engine/dependencies.hpp"

#include <utility>

#include "kvl/error/error.hpp"

namespace kvl::data_science::engine {

std::string DependencyNodeIds::add_to_dependencies(std::vector<std::string>& dependencies) && {
  dependencies.push_back(node_id);
  for (auto& extra : extra_node_ids) dependencies.push_back(std::move(extra));
  return std::move(node_id);
}

DependencyNodeIds get_enclave_dependency_node_id_from_node(const NodeV9& node) {
  auto ids = node_model_v9::get_enclave_dependency_node_id_from_node(node);
  return {std::move(ids.main), std::move(ids.further)};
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

::dataset_sink::SinkInput try_into_sink_input_v16(node_model_v6::DatasetSinkInput input, const NodeMap& nodes) {
  // Version 9's input, with a single selected file stored under the dataset
  // name.
  ::dataset_sink::SinkInput out = node_model_v9::try_into_sink_input_v9(std::move(input), nodes);
  if (auto* zip = out.file.get_zip()) {
    if (auto* selection = zip->selection.get_files(); selection != nullptr && selection->files.size() == 1) {
      selection->files.front().alias = out.name;
    }
  }
  return out;
}

}  // namespace kvl::data_science::engine
