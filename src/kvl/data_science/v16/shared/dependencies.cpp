#include "kvl/data_science/v16/shared/dependencies.hpp"

#include <utility>

#include "kvl/data_science/shared/errors.hpp"
#include "kvl/error/error.hpp"

namespace kvl::data_science::v16::shared {

std::string DependencyNodeIds::add_to_dependencies(std::vector<std::string>& dependencies) && {
  dependencies.push_back(node_id);
  for (auto& extra : extra_node_ids) dependencies.push_back(std::move(extra));
  return std::move(node_id);
}

DependencyNodeIds get_enclave_dependency_node_id_from_node(const NodeV9& node) {
  auto ids = v9::shared::get_enclave_dependency_node_id_from_node(node);
  return {std::move(ids.main), std::move(ids.further)};
}

std::optional<DependencyNodeIds> get_enclave_dependency_node_ids(const std::string& id, const NodeMap& nodes) {
  auto it = nodes.find(id);
  if (it == nodes.end()) return std::nullopt;
  return v16::shared::get_enclave_dependency_node_id_from_node(*it->second);
}

std::vector<std::string> collect_dependency_node_ids(const std::vector<std::string>& ids, const NodeMap& nodes,
                                                     std::vector<std::string>& dependencies) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (const auto& id : ids) {
    auto found = v16::shared::get_enclave_dependency_node_ids(id, nodes);
    if (!found) throw error::CompileError("Node not found");
    out.push_back(std::move(*found).add_to_dependencies(dependencies));
  }
  return out;
}

::dataset_sink::SinkInput try_into_sink_input_v16(v6::shared::DatasetSinkInput input, const NodeMap& nodes) {
  using v6::shared::InputDataType;
  using v6::shared::ZipInputDataType;
  ::dataset_sink::SinkInput out;
  if (input.inputDataType.index() == InputDataType::kRaw) {
    out.file.set_raw();
  } else {
    auto& zip = std::get<InputDataType::kZip>(input.inputDataType);
    auto& selection = out.file.set_zip().selection;
    if (zip.index() == ZipInputDataType::kAll) {
      selection.set_all();
    } else {
      auto& names = std::get<ZipInputDataType::kFiles>(zip);
      auto& files = selection.set_files().files;
      files.reserve(names.size());
      for (auto& name : names) files.emplace_back().name = std::move(name);
      if (files.size() == 1) files.front().alias = input.datasetName;
    }
  }
  auto ids = v16::shared::get_enclave_dependency_node_ids(input.dependency, nodes);
  if (!ids) throw data_science::shared::no_node_found(input.dependency);
  out.dependency = std::move(ids->node_id);
  out.name = std::move(input.datasetName);
  return out;
}

}  // namespace kvl::data_science::v16::shared
