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
