#include "kvl/validation/v2/validation.hpp"

#include "kvl/validation/engine.hpp"

namespace kvl::validation::v2 {

void add_nodes_for_validation(std::vector<data_room::ConfigurationElement>& elements, ElementIndex& index,
                              std::string_view node_id, std::string_view input_node_id,
                              const validation_config::ValidationConfig& validation_config,
                              std::string_view static_content_specification_id, std::uint32_t static_content_worker_protocol,
                              std::string_view python_specification_id, std::uint32_t python_worker_protocol) {
  detail::add_nodes(detail::traits(2), elements, index,
                    {.input_node_id = input_node_id,
                     .node_id = node_id,
                     .validation_config = validation_config,
                     .static_content_specification_id = static_content_specification_id,
                     .static_content_worker_protocol = static_content_worker_protocol,
                     .python_specification_id = python_specification_id,
                     .python_worker_protocol = python_worker_protocol});
}

}  // namespace kvl::validation::v2
