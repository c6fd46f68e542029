#include "kvl/data_lab/datasets.hpp"

#include <utility>

#include "kvl/error/error.hpp"
#include "kvl/validation/v10/validation.hpp"
#include "kvl/validation/v11/validation.hpp"
#include "kvl/validation/v12/validation.hpp"
#include "kvl/validation/v13/validation.hpp"
#include "kvl/validation/v14/validation.hpp"
#include "kvl/validation/v15/validation.hpp"
#include "kvl/validation/v2/validation.hpp"
#include "kvl/validation/v4/validation.hpp"
#include "kvl/validation/v5/validation.hpp"
#include "kvl/validation/v6/validation.hpp"
#include "kvl/validation/v8/validation.hpp"
#include "kvl/validation/v9/validation.hpp"

namespace kvl::data_lab {
namespace {

using format_types::v0::FormatType;
using validation_config::ValidationConfig;
using namespace validation_config::v0;

ColumnValidationV0 column(std::string name, FormatType format, bool allow_null) {
  return ColumnValidationV0{std::move(name), format, allow_null, std::nullopt, std::nullopt};
}

ValidationConfig with_unique_keys(std::vector<ColumnValidationV0> columns,
                                  std::vector<std::vector<std::uint64_t>> keys) {
  ValidationConfigV0 config;
  config.columns = std::move(columns);
  UniquenessValidationRule uniqueness;
  for (auto& key : keys) uniqueness.unique_keys.push_back(ColumnTuple{std::move(key)});
  config.table = TableValidationV0{std::nullopt, std::move(uniqueness), std::nullopt};
  return ValidationConfig(std::move(config));
}

}  // namespace

ValidationConfig users_validation_config(FormatType matching_id_format,
                                         std::optional<format_types::v0::HashingAlgorithm> hashing_algorithm) {
  const FormatType matching_id = hashing_algorithm ? FormatType::HashSha256Hex : matching_id_format;
  return with_unique_keys({column("user_id", FormatType::String, false), column("matching_id", matching_id, false)},
                          {{0}, {1}});
}

ValidationConfig embeddings_validation_config(std::uint64_t num_embeddings, bool nullable_scope) {
  // One column per embedding value: a count from the stored data lab must
  // not make the compiler exhaust its memory.
  if (num_embeddings > kMaxEmbeddings) {
    throw error::CompileError("Too many embeddings: numEmbeddings is " + std::to_string(num_embeddings) +
                              ", at most " + std::to_string(kMaxEmbeddings) + " are supported");
  }
  std::vector<ColumnValidationV0> columns;
  columns.push_back(column("user_id", FormatType::String, false));
  columns.push_back(column("scope", FormatType::String, nullable_scope));
  for (std::uint64_t k = 0; k < num_embeddings; ++k) {
    std::string name = "e";  // appended to: GCC 12 flags "e" + std::to_string(k) with a false -Wrestrict
    name += std::to_string(k);
    columns.push_back(column(std::move(name), FormatType::Float, true));
  }
  return with_unique_keys(std::move(columns), {{0, 1}});
}

void add_validation_nodes(unsigned validation_version, std::vector<data_room::ConfigurationElement>& elements,
                          validation::ElementIndex& index, std::string_view leaf_id,
                          const ValidationConfig& config, const Enclaves& e, bool write_parquet, bool force_spark,
                          bool drop_invalid_rows) {
  const auto driver = e.driver_specification_id;
  const auto python = e.python_specification_id;
  switch (validation_version) {
    case 2:
      return validation::v2::add_nodes_for_validation(elements, index, leaf_id, leaf_id, config, driver,
                                                      e.driver_protocol, python, e.python_protocol);
    case 4:
      return validation::v4::add_nodes_for_validation(elements, index, leaf_id, leaf_id, config, driver,
                                                      e.driver_protocol, python, e.python_protocol, write_parquet);
    case 5:
      return validation::v5::add_nodes_for_validation(elements, index, leaf_id, leaf_id, config, driver,
                                                      e.driver_protocol, python, e.python_protocol, write_parquet,
                                                      force_spark);
    case 6:
      return validation::v6::add_nodes_for_validation(elements, index, leaf_id, leaf_id, config, driver,
                                                      e.driver_protocol, python, e.python_protocol, write_parquet,
                                                      force_spark);
#define KVL_DATA_LAB_VALIDATION(N)                                                                              \
  case N:                                                                                                      \
    return validation::v##N::add_nodes_for_validation(elements, index, leaf_id, leaf_id, config, driver,        \
                                                      e.driver_protocol, python, e.python_protocol,             \
                                                      write_parquet, force_spark, drop_invalid_rows);
      KVL_DATA_LAB_VALIDATION(8)
      KVL_DATA_LAB_VALIDATION(9)
      KVL_DATA_LAB_VALIDATION(10)
      KVL_DATA_LAB_VALIDATION(11)
      KVL_DATA_LAB_VALIDATION(12)
      KVL_DATA_LAB_VALIDATION(13)
      KVL_DATA_LAB_VALIDATION(14)
      KVL_DATA_LAB_VALIDATION(15)
#undef KVL_DATA_LAB_VALIDATION
    default:
      throw error::Defect("no validation pipeline " + std::to_string(validation_version) + " for data labs");
  }
}

}  // namespace kvl::data_lab
