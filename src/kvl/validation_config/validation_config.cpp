#include "kvl/validation_config/validation_config.hpp"

namespace validation_config {

ValidationConfig ValidationConfig::with_hash_format_if_required() const {
  ValidationConfig out = *this;
  for (v0::ColumnValidationV0& column : out.config().columns) {
    if (column.hash_with) {
      column.format_type = format_types::v0::FormatType::HashSha256Hex;
      column.hash_with.reset();
    }
  }
  return out;
}

}  // namespace validation_config

// The JSON reading and writing steps of the records declared in v0.hpp, validation_config.hpp,
// made once here for every file that reads or writes them.
KVL_JSON_STEPS_HERE(validation_config::v0::NumericRangeRule);
KVL_JSON_STEPS_HERE(validation_config::v0::ColumnValidationV0);
KVL_JSON_STEPS_HERE(validation_config::v0::ColumnTuple);
KVL_JSON_STEPS_HERE(validation_config::v0::UniquenessValidationRule);
KVL_JSON_STEPS_HERE(validation_config::v0::NumRowsValidationRule);
KVL_JSON_STEPS_HERE(validation_config::v0::TableValidationV0);
KVL_JSON_STEPS_HERE(validation_config::v0::ValidationConfigV0);
KVL_JSON_STEPS_HERE(validation_config::ValidationConfig);
