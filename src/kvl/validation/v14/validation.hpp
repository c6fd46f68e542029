// Validation pipeline, version 14. See kvl/validation/README.md and
// kvl/validation/entry_points.hpp.
#pragma once

#include "kvl/validation/entry_points.hpp"

namespace kvl::validation::v14 {

using validation::VALIDATION_REPORT_FILENAME;
inline constexpr auto& add_nodes_for_validation = add_nodes_input_first<14>;

}  // namespace kvl::validation::v14
