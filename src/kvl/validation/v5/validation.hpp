// Validation pipeline, version 5. See kvl/validation/README.md and
// kvl/validation/entry_points.hpp.
#pragma once

#include "kvl/validation/entry_points.hpp"

namespace kvl::validation::v5 {

using validation::VALIDATION_REPORT_FILENAME;
inline constexpr auto& add_nodes_for_validation = add_nodes_with_spark<5>;
using validation::get_validation_report_id;

}  // namespace kvl::validation::v5
