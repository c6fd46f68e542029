#include "kvl/lookalike_media/v3/compute/v3/advertiser_validation_config.hpp"

namespace kvl::lookalike_media::v3::compute::v3 {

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
  config.table.emplace();
  return validation_config::ValidationConfig(std::move(config));
}

}  // namespace kvl::lookalike_media::v3::compute::v3
