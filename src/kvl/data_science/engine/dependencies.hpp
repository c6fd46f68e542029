// How nodes of a room name each other's results.
//
// A user's node id is not the id of the enclave node that holds the node's
// result: a table leaf is read through its validation, a container kind
// through its container, and so on. A dependent names `node_id` (in a mount,
// a table mapping or an airlock) and lists `node_id` followed by
// `extra_node_ids` among its dependencies.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvl/data_science/node_model_v2/model.hpp"
#include "kvl/data_science/node_model_v6/lookups.hpp"
#include "kvl/data_science/shared/sql_worker.hpp"
#include "kvl/data_science/node_model_v9/lookups.hpp"
#include "kvl/data_science/node_model_v9/node.hpp"
#include "kvl/proto/dataset_sink.pb.hpp"

namespace kvl::data_science::engine {

// The suffix of the enclave node whose output a Snowflake import's dependents
// read: the container that runs the import's download script.
inline constexpr std::string_view kSnowflakeImportSuffix = "_container";

using node_model_v9::NodeMap;
using node_model_v9::NodeV9;

struct DependencyNodeIds {
  std::string node_id;
  std::vector<std::string> extra_node_ids;

  // Appends node_id, then every extra id, to `dependencies` (nothing is ever
  // de-duplicated) and returns node_id.
  std::string add_to_dependencies(std::vector<std::string>& dependencies) &&;

  friend bool operator==(const DependencyNodeIds&, const DependencyNodeIds&) = default;
};

// A node as the nodes that name it see it, whatever its model: its id, its
// name and the ids through which its result is read (as suffixes of its id).
struct NodeRef {
  std::string_view id;
  std::string_view name;
  data_science::shared::DependencySuffixes suffixes;
};

// The nodes of a room by id, as the node compiler reads them.
class NodeIndex {
 public:
  // Nothing when no node has the id.
  virtual std::optional<NodeRef> find(const std::string& id) const = 0;
  virtual ~NodeIndex() = default;
};

// The index over a node map of one model; `suffixes` is how that model's
// nodes are read by their dependents.
template <class Map, auto Suffixes>
class NodeIndexOf final : public NodeIndex {
 public:
  explicit NodeIndexOf(const Map& map) : map_(map) {}
  std::optional<NodeRef> find(const std::string& id) const override {
    auto it = map_.find(id);
    if (it == map_.end()) return std::nullopt;
    const auto& node = *it->second;
    return NodeRef{node.id, node.name, Suffixes(node)};
  }
  const Map& map() const { return map_; }

 private:
  const Map& map_;
};

// The ids of a node found.
DependencyNodeIds dependency_node_ids(const NodeRef& node);

// The ids a dependent of `node` uses; never fails. They are version 9's,
// except that a Snowflake import, which runs as a container, is read through
// that container ("<id>_container").
DependencyNodeIds get_enclave_dependency_node_id_from_node(const NodeV9& node);

// The same ids as suffixes of the node's id (see node_model_v9/lookups.hpp).
node_model_v9::DependencySuffixes get_enclave_dependency_suffixes(const NodeV9& node);

// The same for the node with id `id`; nothing when `nodes` has no such node.
std::optional<DependencyNodeIds> get_enclave_dependency_node_ids(const std::string& id, const NodeMap& nodes);

// One entry per table mapping of a SQL or SQLite node, in order; throws
// CompileError "No node found for '<nodeId>'" at the first unknown node.
std::vector<node_model_v9::TableDependencyEntry> construct_table_dependency_mappings(
    const std::vector<data_science::shared::TableMapping>& dependencies, const NodeIndex& nodes);
std::vector<node_model_v9::TableDependencyEntry> construct_table_dependency_mappings(
    const std::vector<data_science::shared::TableMapping>& dependencies, const NodeMap& nodes);

// The node_id of each dependency, in order, while appending each
// dependency's ids to `dependencies`; throws CompileError "Node not found" at
// the first id that names no node.
std::vector<std::string> collect_dependency_node_ids(const std::vector<std::string>& ids, const NodeMap& nodes,
                                                     std::vector<std::string>& dependencies);

// The "name" of the node with id `id`; throws CompileError "Node not found".
using node_model_v9::get_dependency_node_name;

// The dataset sink worker's input for `input`: the stored result, its name
// and which files of it (a selected file keeps its own name). Throws
// CompileError "No node found for '<dependency>'".
::dataset_sink::SinkInput try_into_sink_input_v9(node_model_v6::DatasetSinkInput input, const NodeIndex& nodes);
::dataset_sink::SinkInput try_into_sink_input_v9(node_model_v6::DatasetSinkInput input, const NodeMap& nodes);

// The same, except that a single selected file is stored under the dataset
// name.
::dataset_sink::SinkInput try_into_sink_input_v16(node_model_v6::DatasetSinkInput input, const NodeIndex& nodes);
::dataset_sink::SinkInput try_into_sink_input_v16(node_model_v6::DatasetSinkInput input, const NodeMap& nodes);

// How a version gives a dataset sink's input to the sink worker.
using SinkInputOf = ::dataset_sink::SinkInput (*)(node_model_v6::DatasetSinkInput input, const NodeIndex& nodes);

// The indexes of the node models' maps.
using NodeIndexV9 = NodeIndexOf<NodeMap, &get_enclave_dependency_suffixes>;
using NodeIndexV6 = NodeIndexOf<node_model_v6::NodeMap, &node_model_v6::get_enclave_dependency_suffixes>;
using NodeIndexV2 = NodeIndexOf<node_model_v2::NodeMap, &node_model_v2::get_enclave_dependency_suffixes>;

}  // namespace kvl::data_science::engine
