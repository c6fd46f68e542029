// Validation pipeline, version 9. See kvl/validation/README.md and
// kvl/validation/entry_points.hpp.
#pragma once

#include "kvl/validation/entry_points.hpp"

namespace kvl::validation::v9 {

using validation::VALIDATION_REPORT_FILENAME;
inline constexpr auto& add_nodes_for_validation = add_nodes_input_first<9>;
using validation::get_validation_report_id;
using validation::get_validation_env_report_id;

}  // namespace kvl::validation::v9
