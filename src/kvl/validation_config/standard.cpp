#include "kvl/validation_config/standard.hpp"

#include <initializer_list>
#include <string>
#include <utility>

namespace {

using format_types::v0::FormatType;
using validation_config::ValidationConfig;
using namespace validation_config::v0;

struct Column {
  const char* name;
  FormatType format;
  bool allow_null;
};

// Named columns without hashing or range rules, table rules holding only
// one uniqueness key.
ValidationConfig unique_columns(std::initializer_list<Column> columns, std::vector<std::uint64_t> unique_key) {
  ValidationConfigV0 config;
  for (const Column& c : columns) {
    config.columns.push_back(ColumnValidationV0{c.name, c.format, c.allow_null, std::nullopt, std::nullopt});
  }
  config.table = TableValidationV0{
      std::nullopt, UniquenessValidationRule{{ColumnTuple{std::move(unique_key)}}}, std::nullopt};
  return ValidationConfig(std::move(config));
}

}  // namespace

namespace kvl::data_lab::v1 {

ValidationConfig matching_validation_config(FormatType matching_id_format,
                                            std::optional<format_types::v0::HashingAlgorithm> hashing_algorithm) {
  const FormatType matching_id = hashing_algorithm ? FormatType::HashSha256Hex : matching_id_format;
  return unique_columns({{"user_id", FormatType::String, false}, {"matching_id", matching_id, false}}, {0, 1});
}

}  // namespace kvl::data_lab::v1

namespace kvl::data_lab::v6 {

ValidationConfig segments_validation_config() {
  return unique_columns({{"user_id", FormatType::String, false}, {"segment", FormatType::String, false}}, {0, 1});
}

ValidationConfig demographics_validation_config() {
  return unique_columns({{"user_id", FormatType::String, false},
                         {"age", FormatType::String, true},
                         {"gender", FormatType::String, true}},
                        {0});
}

}  // namespace kvl::data_lab::v6
