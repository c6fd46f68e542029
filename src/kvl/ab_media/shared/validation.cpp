#include "kvl/ab_media/shared/validation.hpp"

#include <utility>

namespace kvl::ab_media::shared {

validation_config::ValidationConfig advertiser_validation_config(format_types::v0::FormatType matching_id_format) {
  validation_config::v0::ValidationConfigV0 config;
  auto& matching_id = config.columns.emplace_back();
  matching_id.name = "matching_id";
  matching_id.format_type = matching_id_format;
  matching_id.allow_null = false;
  auto& audience_type = config.columns.emplace_back();
  audience_type.name = "audience_type";
  audience_type.format_type = format_types::v0::FormatType::String;
  audience_type.allow_null = false;
  // Unique by position: the matching id (column 0) with the audience type
  // (column 1).
  config.table.emplace().uniqueness.emplace().unique_keys.push_back({.columns = {0, 1}});
  return validation_config::ValidationConfig(std::move(config));
}

}  // namespace kvl::ab_media::shared
