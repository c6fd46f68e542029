// The node compiler of data science rooms of version 15. It compiles every
// node kind exactly as version 16 does (kvl/data_science/v16/shared/
// node_compiler.hpp), with one difference, recorded in the version table of
// kvl/data_science/v16/shared/traits.hpp: table leaves are validated through
// the pipeline of validation version 14.
#pragma once

#include <optional>
#include <vector>

#include "kvl/data_science/v16/shared/dependencies.hpp"
#include "kvl/data_science/v16/shared/node_compiler.hpp"

namespace kvl::data_science::v15::shared {

using v16::shared::EnclaveSpecificationContexts;
using v16::shared::NodeMap;
using v16::shared::NodeV9;

// The dependency operations, the same as version 16's.
using v16::shared::collect_dependency_node_ids;
using v16::shared::construct_table_dependency_mappings;
using v16::shared::DependencyNodeIds;
using v16::shared::get_dependency_node_name;
using v16::shared::get_enclave_dependency_node_id_from_node;
using v16::shared::get_enclave_dependency_node_ids;

inline ::dataset_sink::SinkInput try_into_sink_input_v15(v6::shared::DatasetSinkInput input, const NodeMap& nodes) {
  return v16::shared::try_into_sink_input_v16(std::move(input), nodes);
}

// See the version-16 operations of the same name.
void add_node_configuration_elements(NodeV9 node, std::vector<::data_room::ConfigurationElement>& elements,
                                     validation::ElementIndex& index,
                                     const EnclaveSpecificationContexts& enclave_specifications,
                                     const NodeMap& nodes, bool enable_force_spark_validation,
                                     std::optional<::compute_container::ProxyConfiguration> proxy_configuration);

void add_node_configuration_elements(NodeV9 node, std::vector<::data_room::ConfigurationElement>& elements,
                                     const EnclaveSpecificationContexts& enclave_specifications,
                                     const NodeMap& nodes, bool enable_force_spark_validation,
                                     std::optional<::compute_container::ProxyConfiguration> proxy_configuration);

}  // namespace kvl::data_science::v15::shared
