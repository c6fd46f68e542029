// The two files that a table's static nodes hand to the run node: the
// validation configuration and, for the package-based versions, the switches.
#include <algorithm>

#include "kvl/error/error.hpp"
#include "kvl/json/json.hpp"
#include "kvl/validation/engine.hpp"

namespace kvl::validation::detail {
namespace {

// /input/args.json of the run node.
struct ValidationArgs {
  bool should_write_parquet = false;
  bool force_spark_validation = false;
  bool should_drop_invalid_rows = false;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<ValidationArgs>("ValidationArgs",
                                  field("should_write_parquet", &ValidationArgs::should_write_parquet),
                                  field("force_spark_validation", &ValidationArgs::force_spark_validation),
                                  field("should_drop_invalid_rows", &ValidationArgs::should_drop_invalid_rows));
  }
};

template <class T>
std::string write_json(const T& value) {
  try {
    return json::to_string(value);
  } catch (const json::Error& error) {
    throw error::CompileError(error);
  }
}

}  // namespace

std::string config_file_content(const validation_config::ValidationConfig& config) {
  // Only a configuration that asks for hashing differs from its file; the
  // others are written as they are, without a copy.
  const auto& columns = config.config().columns;
  const bool hashed = std::any_of(columns.begin(), columns.end(), [](const auto& column) { return column.hash_with.has_value(); });
  return hashed ? write_json(config.with_hash_format_if_required()) : write_json(config);
}

std::string args_file_content(const Request& request) {
  return write_json(ValidationArgs{request.should_write_parquet, request.force_spark_validation,
                                   request.should_drop_invalid_rows});
}

}  // namespace kvl::validation::detail
