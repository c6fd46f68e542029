// Validation pipeline, version 8. See kvl/validation/README.md and
// kvl/validation/entry_points.hpp.
#pragma once

#include "kvl/validation/entry_points.hpp"

namespace kvl::validation::v8 {

using validation::VALIDATION_REPORT_FILENAME;
inline constexpr auto& add_nodes_for_validation = add_nodes_node_first<8>;
using validation::get_validation_env_report_id;

}  // namespace kvl::validation::v8
