// The rules of a validation configuration: one rule per column of a table
// and optional rules for the table as a whole. Written as compact JSON with
// absent optional members left out (the bounds of a numeric range excepted,
// which are always written, absent ones as null).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kvl/format_types/format_types.hpp"
#include "kvl/json/json.hpp"

namespace validation_config::v0 {

struct NumericRangeRule {
  std::optional<double> greater_than_equals;
  std::optional<double> greater_than;
  std::optional<double> less_than;
  std::optional<double> less_than_equals;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<NumericRangeRule>("NumericRangeRule",
                                    field("greaterThanEquals", &NumericRangeRule::greater_than_equals),
                                    field("greaterThan", &NumericRangeRule::greater_than),
                                    field("lessThan", &NumericRangeRule::less_than),
                                    field("lessThanEquals", &NumericRangeRule::less_than_equals));
  }
  friend bool operator==(const NumericRangeRule&, const NumericRangeRule&) = default;
};

struct ColumnValidationV0 {
  std::optional<std::string> name;
  format_types::v0::FormatType format_type = format_types::v0::FormatType::String;
  bool allow_null = false;
  std::optional<format_types::v0::HashingAlgorithm> hash_with;
  std::optional<NumericRangeRule> in_range;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<ColumnValidationV0>("ColumnValidationV0",
                                      field("name", &ColumnValidationV0::name, omit_if_absent),
                                      field("formatType", &ColumnValidationV0::format_type),
                                      field("allowNull", &ColumnValidationV0::allow_null),
                                      field("hashWith", &ColumnValidationV0::hash_with, omit_if_absent),
                                      field("inRange", &ColumnValidationV0::in_range, omit_if_absent));
  }
  friend bool operator==(const ColumnValidationV0&, const ColumnValidationV0&) = default;
};

// Zero-based positions in the "columns" list of the same configuration.
struct ColumnTuple {
  std::vector<std::uint64_t> columns;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<ColumnTuple>("ColumnTuple", field("columns", &ColumnTuple::columns));
  }
  friend bool operator==(const ColumnTuple&, const ColumnTuple&) = default;
};

// Each tuple names a combination of columns whose values are unique across
// the rows.
struct UniquenessValidationRule {
  std::vector<ColumnTuple> unique_keys;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<UniquenessValidationRule>("UniquenessValidationRule",
                                            field("uniqueKeys", &UniquenessValidationRule::unique_keys));
  }
  friend bool operator==(const UniquenessValidationRule&, const UniquenessValidationRule&) = default;
};

// Inclusive bounds of the row count.
struct NumRowsValidationRule {
  std::optional<std::uint64_t> at_least;
  std::optional<std::uint64_t> at_most;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<NumRowsValidationRule>("NumRowsValidationRule",
                                         field("atLeast", &NumRowsValidationRule::at_least, omit_if_absent),
                                         field("atMost", &NumRowsValidationRule::at_most, omit_if_absent));
  }
  friend bool operator==(const NumRowsValidationRule&, const NumRowsValidationRule&) = default;
};

struct TableValidationV0 {
  std::optional<bool> allow_empty;
  std::optional<UniquenessValidationRule> uniqueness;
  std::optional<NumRowsValidationRule> num_rows;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<TableValidationV0>("TableValidationV0",
                                     field("allowEmpty", &TableValidationV0::allow_empty, omit_if_absent),
                                     field("uniqueness", &TableValidationV0::uniqueness, omit_if_absent),
                                     field("numRows", &TableValidationV0::num_rows, omit_if_absent));
  }
  friend bool operator==(const TableValidationV0&, const TableValidationV0&) = default;
};

struct ValidationConfigV0 {
  std::vector<ColumnValidationV0> columns;
  std::optional<TableValidationV0> table;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<ValidationConfigV0>("ValidationConfigV0", field("columns", &ValidationConfigV0::columns),
                                      field("table", &ValidationConfigV0::table, omit_if_absent));
  }
  friend bool operator==(const ValidationConfigV0&, const ValidationConfigV0&) = default;
};

}  // namespace validation_config::v0

// Read and written by the steps made in validation_config.cpp.
KVL_JSON_STEPS_ELSEWHERE(validation_config::v0::NumericRangeRule);
KVL_JSON_STEPS_ELSEWHERE(validation_config::v0::ColumnValidationV0);
KVL_JSON_STEPS_ELSEWHERE(validation_config::v0::ColumnTuple);
KVL_JSON_STEPS_ELSEWHERE(validation_config::v0::UniquenessValidationRule);
KVL_JSON_STEPS_ELSEWHERE(validation_config::v0::NumRowsValidationRule);
KVL_JSON_STEPS_ELSEWHERE(validation_config::v0::TableValidationV0);
KVL_JSON_STEPS_ELSEWHERE(validation_config::v0::ValidationConfigV0);
