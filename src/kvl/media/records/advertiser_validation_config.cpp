#include "kvl/media/records/advertiser_validation_config.hpp"

#include <utility>

namespace kvl::media::records {

validation_config::ValidationConfig advertiser_validation_config(format_types::v0::FormatType matching_id_format,
                                                                 AudienceRows rows) {
  validation_config::v0::ValidationConfigV0 config;
  auto& matching_id = config.columns.emplace_back();
  matching_id.name = "matching_id";
  matching_id.format_type = matching_id_format;
  matching_id.allow_null = false;
  auto& audience_type = config.columns.emplace_back();
  audience_type.name = "audience_type";
  audience_type.format_type = format_types::v0::FormatType::String;
  audience_type.allow_null = false;
  auto& table = config.table.emplace();
  // Unique by position: the matching id (column 0) with the audience type
  // (column 1).
  if (rows == AudienceRows::UniquePerMatchingIdAndType)
    table.uniqueness.emplace().unique_keys.push_back({.columns = {0, 1}});
  return validation_config::ValidationConfig(std::move(config));
}

}  // namespace kvl::media::records
