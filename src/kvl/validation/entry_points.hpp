// The entry points of the validation pipeline versions: the parameter list
// of versions 9 to 15 and that of versions 2 to 8 with its switches (see
// README.md: which versions take which list). A version's header
// names its entry point (vN::add_nodes_for_validation) and its report ids.
//
// Every entry point appends the nodes that validate the table
// `input_node_id`, with ids formed from `node_id`, creating the room-wide
// nodes on the first call for a room. `index` is the room's ElementIndex
// over `elements`. Throws kvl::error::CompileError.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kvl/proto/data_room.pb.hpp"
#include "kvl/validation/element_index.hpp"
#include "kvl/validation/engine.hpp"
#include "kvl/validation_config/validation_config.hpp"

namespace kvl::validation {

using Elements = std::vector<data_room::ConfigurationElement>;
using ValidationConfig = validation_config::ValidationConfig;

// Versions 9 to 15: the input (leaf) id first, then the three switches.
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

// Versions 2 to 8: the node id first, then the version's switches, one
// `bool` in `Switches` each: none (2, 3); should_write_parquet (4); and
// force_spark_validation (5 to 7); and should_drop_invalid_rows (8).
template <int V, class... Switches>
void add_nodes_node_first(Elements& elements, ElementIndex& index, std::string_view node_id,
                          std::string_view input_node_id, const ValidationConfig& validation_config,
                          std::string_view static_content_specification_id,
                          std::uint32_t static_content_worker_protocol, std::string_view python_specification_id,
                          std::uint32_t python_worker_protocol, Switches... switches) {
  static_assert((std::is_same_v<Switches, bool> && ...) && sizeof...(Switches) <= 3);
  const bool given[] = {switches..., false, false, false};
  add_nodes_input_first<V>(elements, index, input_node_id, node_id, validation_config,
                           static_content_specification_id, static_content_worker_protocol,
                           python_specification_id, python_worker_protocol, given[0], given[1], given[2]);
}

// The entry point of versions 9 to 15, as a room compiler holds it.
using AddNodesForValidation = decltype(&add_nodes_input_first<15>);

inline constexpr std::string_view VALIDATION_REPORT_FILENAME = "validation-report.json";

// The id of the table's report node: node_id + "_validation_report".
std::string get_validation_report_id(std::string_view node_id);

// The id of the table's configuration node: node_id + "_validation_config",
// a static node whose content is validation_config_file_content of the
// table's configuration (in every version).
std::string get_validation_config_id(std::string_view node_id);

// The content of a table's configuration node: the configuration's compact
// JSON, hashed columns in their hashed format. Throws
// kvl::error::CompileError.
std::string validation_config_file_content(const ValidationConfig& config);

// The id of the report node of the room's validation environment
// ("__validation_python_env_env_report").
std::string get_validation_env_report_id();

// The id of the report node of the table's own validation environment
// (version 8): node_id + "_validation_env_report".
std::string get_validation_env_report_id(std::string_view node_id);

}  // namespace kvl::validation
