// Validation pipeline, version 4. See kvl/validation/README.md and
// kvl/validation/entry_points.hpp.
#pragma once

#include "kvl/validation/entry_points.hpp"

namespace kvl::validation::v4 {

using validation::VALIDATION_REPORT_FILENAME;
inline constexpr auto& add_nodes_for_validation = add_nodes_with_parquet<4>;

}  // namespace kvl::validation::v4
