// The validation configuration of the advertiser's audiences dataset of a
// media room: a matching id column of the given format and a STRING
// "audience_type" column, neither nullable, and a table rule with nothing
// set. The media insights, lookalike media and audience builder compilers
// all validate that dataset with this one configuration.
#pragma once

#include "kvl/format_types/format_types.hpp"
#include "kvl/validation_config/validation_config.hpp"

namespace kvl::lookalike_media::v3::compute::v3 {

// `matching_id_format` is the format of the "matching_id" column; callers
// pass HASH_SHA256_HEX when the room hashes its matching ids and the room's
// matching id format otherwise. Never fails.
validation_config::ValidationConfig advertiser_validation_config(format_types::v0::FormatType matching_id_format);

}  // namespace kvl::lookalike_media::v3::compute::v3
