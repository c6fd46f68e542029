// The versions of the validation pipeline, one line each: the entry point
// with the version's parameter list (entry_points.hpp) and the report ids the
// version names. `kvl/validation/vN/validation.hpp` includes this table.
#pragma once

#include "kvl/validation/entry_points.hpp"

// clang-format off
namespace kvl::validation {

namespace v2 { using validation::VALIDATION_REPORT_FILENAME; inline constexpr auto& add_nodes_for_validation = add_nodes_node_first<2>; }
namespace v3 { using validation::VALIDATION_REPORT_FILENAME; inline constexpr auto& add_nodes_for_validation = add_nodes_node_first<3>; }
namespace v4 { using validation::VALIDATION_REPORT_FILENAME; inline constexpr auto& add_nodes_for_validation = add_nodes_node_first<4, bool>; }
namespace v5 { using validation::VALIDATION_REPORT_FILENAME; inline constexpr auto& add_nodes_for_validation = add_nodes_node_first<5, bool, bool>; using validation::get_validation_report_id; }
namespace v6 { using validation::VALIDATION_REPORT_FILENAME; inline constexpr auto& add_nodes_for_validation = add_nodes_node_first<6, bool, bool>; using validation::get_validation_report_id; }
namespace v7 { using validation::VALIDATION_REPORT_FILENAME; inline constexpr auto& add_nodes_for_validation = add_nodes_node_first<7, bool, bool>; using validation::get_validation_report_id; }
namespace v8 { using validation::VALIDATION_REPORT_FILENAME; inline constexpr auto& add_nodes_for_validation = add_nodes_node_first<8, bool, bool, bool>; using validation::get_validation_env_report_id; }
namespace v9 { using validation::VALIDATION_REPORT_FILENAME; inline constexpr auto& add_nodes_for_validation = add_nodes_input_first<9>; using validation::get_validation_report_id; using validation::get_validation_env_report_id; }
namespace v10 { using validation::VALIDATION_REPORT_FILENAME; inline constexpr auto& add_nodes_for_validation = add_nodes_input_first<10>; using validation::get_validation_env_report_id; }
namespace v11 { using validation::VALIDATION_REPORT_FILENAME; inline constexpr auto& add_nodes_for_validation = add_nodes_input_first<11>; using validation::get_validation_report_id; using validation::get_validation_env_report_id; }
namespace v12 { using validation::VALIDATION_REPORT_FILENAME; inline constexpr auto& add_nodes_for_validation = add_nodes_input_first<12>; using validation::get_validation_env_report_id; }
namespace v13 { using validation::VALIDATION_REPORT_FILENAME; inline constexpr auto& add_nodes_for_validation = add_nodes_input_first<13>; }
namespace v14 { using validation::VALIDATION_REPORT_FILENAME; inline constexpr auto& add_nodes_for_validation = add_nodes_input_first<14>; }
namespace v15 { using validation::VALIDATION_REPORT_FILENAME; inline constexpr auto& add_nodes_for_validation = add_nodes_input_first<15>; using validation::get_validation_report_id; using validation::get_validation_env_report_id; }
}  // namespace kvl::validation
// clang-format on
