#include "kvl/data_science/v15/shared/node_compiler.hpp"

#include <utility>

namespace kvl::data_science::v15::shared {

void add_node_configuration_elements(NodeV9 node, std::vector<::data_room::ConfigurationElement>& elements,
                                     validation::ElementIndex& index,
                                     const EnclaveSpecificationContexts& enclave_specifications,
                                     const NodeMap& nodes, bool enable_force_spark_validation,
                                     std::optional<::compute_container::ProxyConfiguration> proxy_configuration) {
  v16::shared::compile_node(v16::shared::kNodeCompilerV15, std::move(node), elements, index, enclave_specifications,
                            nodes, enable_force_spark_validation, std::move(proxy_configuration));
}

void add_node_configuration_elements(NodeV9 node, std::vector<::data_room::ConfigurationElement>& elements,
                                     const EnclaveSpecificationContexts& enclave_specifications,
                                     const NodeMap& nodes, bool enable_force_spark_validation,
                                     std::optional<::compute_container::ProxyConfiguration> proxy_configuration) {
  validation::ElementIndex index;
  add_node_configuration_elements(std::move(node), elements, index, enclave_specifications, nodes,
                                  enable_force_spark_validation, std::move(proxy_configuration));
}

}  // namespace kvl::data_science::v15::shared
