// The validation rules of the advertiser's audiences dataset in audience
// builder rooms of versions 2 to 7: a matching id column of the given format
// and a STRING "audience_type" column, neither nullable, and no two rows with
// the same pair of the two. (Versions 0 and 1 state the same two columns
// without the uniqueness rule in their own compilers.)
#pragma once

#include "kvl/format_types/format_types.hpp"
#include "kvl/validation_config/validation_config.hpp"

namespace kvl::ab_media::shared {

// `matching_id_format`: HASH_SHA256_HEX when the room hashes its matching
// ids, the room's matching id format otherwise. Never fails.
validation_config::ValidationConfig advertiser_validation_config(format_types::v0::FormatType matching_id_format);

}  // namespace kvl::ab_media::shared
