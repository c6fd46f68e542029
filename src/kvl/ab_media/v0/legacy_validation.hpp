// The validation pipeline of the advertiser's audiences in rooms of compute
// versions 0 and 1: validation version 7, which has no switch for dropping
// invalid rows (the flag is ignored).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "kvl/validation/v7/validation.hpp"

namespace kvl::ab_media::v0 {

inline void add_audiences_validation(std::vector<::data_room::ConfigurationElement>& elements,
                                     validation::ElementIndex& index, std::string_view input_node_id,
                                     std::string_view node_id,
                                     const validation_config::ValidationConfig& validation_config,
                                     std::string_view driver_id, std::uint32_t driver_protocol,
                                     std::string_view python_id, std::uint32_t python_protocol,
                                     bool should_write_parquet, bool force_spark_validation,
                                     bool /*should_drop_invalid_rows*/) {
  validation::v7::add_nodes_for_validation(elements, index, node_id, input_node_id, validation_config, driver_id,
                                           driver_protocol, python_id, python_protocol, should_write_parquet,
                                           force_spark_validation);
}

}  // namespace kvl::ab_media::v0
