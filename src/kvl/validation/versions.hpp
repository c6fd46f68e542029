// The versions of the validation pipeline, one line each: the entry point
// with the version's parameter list (entry_points.hpp) and the report ids the
// version names. `kvl/validation/vN/validation.hpp` includes this table.
#pragma once

#include "kvl/validation/entry_points.hpp"

// clang-format off
#define KVL_VALIDATION_VERSION(V, SHAPE, ...)                                \
  namespace kvl::validation::v##V {                                          \
  using validation::VALIDATION_REPORT_FILENAME;                              \
  inline constexpr auto& add_nodes_for_validation = add_nodes_##SHAPE<V>;    \
  __VA_ARGS__                                                                \
  }
#define KVL_REPORT_ID using validation::get_validation_report_id;
#define KVL_ENV_REPORT_ID using validation::get_validation_env_report_id;

KVL_VALIDATION_VERSION(2, plain)
KVL_VALIDATION_VERSION(3, plain)
KVL_VALIDATION_VERSION(4, with_parquet)
KVL_VALIDATION_VERSION(5, with_spark, KVL_REPORT_ID)
KVL_VALIDATION_VERSION(6, with_spark, KVL_REPORT_ID)
KVL_VALIDATION_VERSION(7, with_spark, KVL_REPORT_ID)
KVL_VALIDATION_VERSION(8, node_first, KVL_ENV_REPORT_ID)
KVL_VALIDATION_VERSION(9, input_first, KVL_REPORT_ID KVL_ENV_REPORT_ID)
KVL_VALIDATION_VERSION(10, input_first, KVL_ENV_REPORT_ID)
KVL_VALIDATION_VERSION(11, input_first, KVL_REPORT_ID KVL_ENV_REPORT_ID)
KVL_VALIDATION_VERSION(12, input_first, KVL_ENV_REPORT_ID)
KVL_VALIDATION_VERSION(13, input_first)
KVL_VALIDATION_VERSION(14, input_first)
KVL_VALIDATION_VERSION(15, input_first, KVL_REPORT_ID KVL_ENV_REPORT_ID)
#undef KVL_ENV_REPORT_ID
#undef KVL_REPORT_ID
#undef KVL_VALIDATION_VERSION
// clang-format on
