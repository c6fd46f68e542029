#include "kvl/validation/v8/validation.hpp"

#include "kvl/validation/engine.hpp"

namespace kvl::validation::v8 {

void add_nodes_for_validation(std::vector<data_room::ConfigurationElement>& elements, ElementIndex& index,
                              std::string_view node_id, std::string_view input_node_id,
                              const validation_config::ValidationConfig& validation_config,
                              std::string_view static_content_specification_id, std::uint32_t static_content_worker_protocol,
                              std::string_view python_specification_id, std::uint32_t python_worker_protocol,
                              bool should_write_parquet, bool force_spark_validation, bool should_drop_invalid_rows) {
  detail::add_nodes(detail::traits(8), elements, index,
                    {.input_node_id = input_node_id,
                     .node_id = node_id,
                     .validation_config = validation_config,
                     .static_content_specification_id = static_content_specification_id,
                     .static_content_worker_protocol = static_content_worker_protocol,
                     .python_specification_id = python_specification_id,
                     .python_worker_protocol = python_worker_protocol,
                     .should_write_parquet = should_write_parquet,
                     .force_spark_validation = force_spark_validation,
                     .should_drop_invalid_rows = should_drop_invalid_rows});
}

std::string get_validation_env_report_id(std::string_view node_id) {
  return detail::table_env_report_id(node_id);
}

}  // namespace kvl::validation::v8
