#include "kvl/validation/entry_points.hpp"

#include "kvl/validation/engine.hpp"

namespace kvl::validation {

template <int V>
void add_nodes_input_first(Elements& elements, ElementIndex& index, std::string_view input_node_id,
                           std::string_view node_id, const ValidationConfig& validation_config,
                           std::string_view static_content_specification_id,
                           std::uint32_t static_content_worker_protocol, std::string_view python_specification_id,
                           std::uint32_t python_worker_protocol, bool should_write_parquet,
                           bool force_spark_validation, bool should_drop_invalid_rows) {
  detail::add_nodes(detail::traits(V), elements, index,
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

template <int V>
void add_nodes_node_first(Elements& elements, ElementIndex& index, std::string_view node_id,
                          std::string_view input_node_id, const ValidationConfig& validation_config,
                          std::string_view static_content_specification_id,
                          std::uint32_t static_content_worker_protocol, std::string_view python_specification_id,
                          std::uint32_t python_worker_protocol, bool should_write_parquet,
                          bool force_spark_validation, bool should_drop_invalid_rows) {
  add_nodes_input_first<V>(elements, index, input_node_id, node_id, validation_config,
                           static_content_specification_id, static_content_worker_protocol,
                           python_specification_id, python_worker_protocol, should_write_parquet,
                           force_spark_validation, should_drop_invalid_rows);
}

template <int V>
void add_nodes_with_spark(Elements& elements, ElementIndex& index, std::string_view node_id,
                          std::string_view input_node_id, const ValidationConfig& validation_config,
                          std::string_view static_content_specification_id,
                          std::uint32_t static_content_worker_protocol, std::string_view python_specification_id,
                          std::uint32_t python_worker_protocol, bool should_write_parquet,
                          bool force_spark_validation) {
  add_nodes_input_first<V>(elements, index, input_node_id, node_id, validation_config,
                           static_content_specification_id, static_content_worker_protocol,
                           python_specification_id, python_worker_protocol, should_write_parquet,
                           force_spark_validation, false);
}

template <int V>
void add_nodes_with_parquet(Elements& elements, ElementIndex& index, std::string_view node_id,
                            std::string_view input_node_id, const ValidationConfig& validation_config,
                            std::string_view static_content_specification_id,
                            std::uint32_t static_content_worker_protocol, std::string_view python_specification_id,
                            std::uint32_t python_worker_protocol, bool should_write_parquet) {
  add_nodes_with_spark<V>(elements, index, node_id, input_node_id, validation_config,
                          static_content_specification_id, static_content_worker_protocol,
                          python_specification_id, python_worker_protocol, should_write_parquet, false);
}

template <int V>
void add_nodes_plain(Elements& elements, ElementIndex& index, std::string_view node_id,
                     std::string_view input_node_id, const ValidationConfig& validation_config,
                     std::string_view static_content_specification_id, std::uint32_t static_content_worker_protocol,
                     std::string_view python_specification_id, std::uint32_t python_worker_protocol) {
  add_nodes_with_parquet<V>(elements, index, node_id, input_node_id, validation_config,
                            static_content_specification_id, static_content_worker_protocol,
                            python_specification_id, python_worker_protocol, false);
}

// The versions of each parameter list.
template void add_nodes_plain<2>(Elements&, ElementIndex&, std::string_view, std::string_view,
                                 const ValidationConfig&, std::string_view, std::uint32_t, std::string_view,
                                 std::uint32_t);
template void add_nodes_plain<3>(Elements&, ElementIndex&, std::string_view, std::string_view,
                                 const ValidationConfig&, std::string_view, std::uint32_t, std::string_view,
                                 std::uint32_t);
template void add_nodes_with_parquet<4>(Elements&, ElementIndex&, std::string_view, std::string_view,
                                        const ValidationConfig&, std::string_view, std::uint32_t, std::string_view,
                                        std::uint32_t, bool);
#define KVL_VALIDATION_WITH_SPARK(V)                                                                                \
  template void add_nodes_with_spark<V>(Elements&, ElementIndex&, std::string_view, std::string_view,              \
                                        const ValidationConfig&, std::string_view, std::uint32_t, std::string_view, \
                                        std::uint32_t, bool, bool);
KVL_VALIDATION_WITH_SPARK(5)
KVL_VALIDATION_WITH_SPARK(6)
KVL_VALIDATION_WITH_SPARK(7)
#undef KVL_VALIDATION_WITH_SPARK
template void add_nodes_node_first<8>(Elements&, ElementIndex&, std::string_view, std::string_view,
                                      const ValidationConfig&, std::string_view, std::uint32_t, std::string_view,
                                      std::uint32_t, bool, bool, bool);
#define KVL_VALIDATION_INPUT_FIRST(V)                                                                                \
  template void add_nodes_input_first<V>(Elements&, ElementIndex&, std::string_view, std::string_view,              \
                                         const ValidationConfig&, std::string_view, std::uint32_t, std::string_view, \
                                         std::uint32_t, bool, bool, bool);
KVL_VALIDATION_INPUT_FIRST(9)
KVL_VALIDATION_INPUT_FIRST(10)
KVL_VALIDATION_INPUT_FIRST(11)
KVL_VALIDATION_INPUT_FIRST(12)
KVL_VALIDATION_INPUT_FIRST(13)
KVL_VALIDATION_INPUT_FIRST(14)
KVL_VALIDATION_INPUT_FIRST(15)
#undef KVL_VALIDATION_INPUT_FIRST

std::string get_validation_report_id(std::string_view node_id) { return detail::report_id(node_id); }
std::string get_validation_env_report_id() { return detail::room_env_report_id(); }
std::string get_validation_env_report_id(std::string_view node_id) { return detail::table_env_report_id(node_id); }

}  // namespace kvl::validation
