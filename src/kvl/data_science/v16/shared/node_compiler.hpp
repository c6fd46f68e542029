// The node compiler of data science rooms of version 16: turns one node of
// the high-level room into the configuration elements that represent it in
// the low-level room and appends them to the room's element list.
//
// A raw leaf becomes one leaf compute node; a table leaf a leaf compute node
// followed by its validation pipeline; a computation one or more branch or
// airlock compute nodes with their worker configurations and static content.
// The element ids and compute node names of every kind are derived from the
// node's id and name (see the per-kind sources). Elements are only appended at
// the end of `elements`; on failure a CompileError is thrown and the elements
// appended for the node so far stay in the list (callers discard the whole
// list).
#pragma once

#include <optional>
#include <vector>

#include "kvl/data_science/shared/enclave_specifications.hpp"
#include "kvl/data_science/v16/shared/dependencies.hpp"
#include "kvl/data_science/v16/shared/traits.hpp"
#include "kvl/proto/compute_container.pb.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/validation/element_index.hpp"

namespace kvl::data_science::v16::shared {

using data_science::shared::EnclaveSpecificationContexts;

// `enclave_specifications` gives the worker protocol of every enclave
// specification id; `nodes` holds every node of the room by id (for a commit,
// including the added node). `enable_force_spark_validation` reaches only the
// validation of table leaves. `proxy_configuration` goes into the container
// of a scripting node; every other kind drops it.
//
// `index` must be the one ElementIndex kept over `elements` for the whole
// compilation (it lets the validation pipelines find the room-wide nodes in
// constant time). The overload without it indexes `elements` afresh, which
// costs time linear in the list per table leaf.
void add_node_configuration_elements(NodeV9 node, std::vector<::data_room::ConfigurationElement>& elements,
                                     validation::ElementIndex& index,
                                     const EnclaveSpecificationContexts& enclave_specifications,
                                     const NodeMap& nodes, bool enable_force_spark_validation,
                                     std::optional<::compute_container::ProxyConfiguration> proxy_configuration);

void add_node_configuration_elements(NodeV9 node, std::vector<::data_room::ConfigurationElement>& elements,
                                     const EnclaveSpecificationContexts& enclave_specifications,
                                     const NodeMap& nodes, bool enable_force_spark_validation,
                                     std::optional<::compute_container::ProxyConfiguration> proxy_configuration);

// The same steps for the version given by `traits` (version 15 calls this
// with its own table; see kvl/data_science/v15/shared/node_compiler.hpp).
void compile_node(const NodeCompilerTraits& traits, NodeV9 node,
                  std::vector<::data_room::ConfigurationElement>& elements, validation::ElementIndex& index,
                  const EnclaveSpecificationContexts& enclave_specifications, const NodeMap& nodes,
                  bool enable_force_spark_validation,
                  std::optional<::compute_container::ProxyConfiguration> proxy_configuration);

}  // namespace kvl::data_science::v16::shared
