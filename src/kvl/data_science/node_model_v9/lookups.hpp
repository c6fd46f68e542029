// Lookups of nodes of the version-9 node model by id, and the enclave node
// ids under which a node is stored, run and consumed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kvl/data_science/shared/layered_map.hpp"
#include "kvl/data_science/shared/sql_worker.hpp"
#include "kvl/proto/dataset_sink.pb.hpp"
#include "kvl/data_science/node_model_v9/node.hpp"

namespace kvl::data_science::node_model_v9 {

// A node as a map holds it: never changed once made, and shared by every map
// that holds it, so copying a map copies pointers, not nodes.
using SharedNode = std::shared_ptr<const NodeV9>;

// Node id to node, as the compilers build it from a room's nodes; copies
// share their contents, so a commit that adds a node to a copy copies a few
// pointers.
using NodeMap = data_science::shared::LayeredMap<SharedNode>;

using data_science::shared::DependencyNodeIds;
using data_science::shared::TableDependencyEntry;

// The enclave id under which a leaf's data is stored: the id of a raw leaf,
// the id with "_leaf" for a table leaf; nothing for computations and for
// ids that name no node.
std::optional<std::string> get_enclave_leaf_node_id(const std::string& node_id, const NodeMap& nodes);
// The same of a node found already.
std::optional<std::string> get_enclave_leaf_node_id(const NodeV9& node);

// The node's "name"; throws CompileError "Node not found".
std::string get_dependency_node_name(const std::string& node_id, const NodeMap& nodes);

// The enclave node id that permissions on the node name.
std::string get_enclave_dependency_node_id_from_node_permissions(const NodeV9& node);

// The enclave node ids that a consumer of the node depends on.
DependencyNodeIds get_enclave_dependency_node_id_from_node(const NodeV9& node);

// The same ids as suffixes of the node's id, without making them.
using data_science::shared::DependencySuffixes;
DependencySuffixes get_enclave_dependency_suffixes(const NodeV9& node);

// The same by id; nothing when the map holds no such node.
std::optional<DependencyNodeIds> get_enclave_dependency_node_ids(const std::string& node_id, const NodeMap& nodes);

// The enclave node ids that a consumer of a node depends on, as one version
// names them; later versions that reach some kinds through other enclave
// nodes pass their own.
using DependencyLookup = DependencyNodeIds (*)(const NodeV9&);

// One entry per mapping of a SQLite node, in order; throws CompileError
// "No node found for '<id>'" for a mapping whose node the map lacks.
std::vector<TableDependencyEntry> construct_table_dependency_mappings(
    const std::vector<data_science::shared::TableMapping>& dependencies, const NodeMap& nodes,
    DependencyLookup lookup = &get_enclave_dependency_node_id_from_node);

// The sink worker's input for a dataset sink's input whose dependency is
// read through the enclave node `dependency`; never fails.
::dataset_sink::SinkInput sink_input_of(node_model_v6::DatasetSinkInput input, std::string dependency);

// Converts a dataset sink's input into the sink worker's input; throws
// CompileError "No node found for '<dependency>'".
::dataset_sink::SinkInput try_into_sink_input_v9(node_model_v6::DatasetSinkInput input, const NodeMap& nodes,
                                                 DependencyLookup lookup = &get_enclave_dependency_node_id_from_node);

}  // namespace kvl::data_science::node_model_v9
