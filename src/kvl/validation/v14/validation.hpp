// Validation pipeline, version 14. See kvl/validation/README.md.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kvl/proto/data_room.pb.hpp"
#include "kvl/validation/element_index.hpp"
#include "kvl/validation_config/validation_config.hpp"

namespace kvl::validation::v14 {

inline constexpr std::string_view VALIDATION_REPORT_FILENAME = "validation-report.json";

// Appends the nodes that validate the table `input_node_id`, with ids formed
// from `node_id`, creating the room-wide nodes on the first call for a room.
// `index` is the room's ElementIndex over `elements`. Throws
// kvl::error::CompileError.
void add_nodes_for_validation(std::vector<data_room::ConfigurationElement>& elements, ElementIndex& index,
                              std::string_view input_node_id, std::string_view node_id,
                              const validation_config::ValidationConfig& validation_config,
                              std::string_view static_content_specification_id, std::uint32_t static_content_worker_protocol,
                              std::string_view python_specification_id, std::uint32_t python_worker_protocol,
                              bool should_write_parquet, bool force_spark_validation, bool should_drop_invalid_rows);

}  // namespace kvl::validation::v14
