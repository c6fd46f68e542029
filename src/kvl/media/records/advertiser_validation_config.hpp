// The validation configuration of the advertiser's audiences dataset of a
// media room: a matching id column of the given format and a STRING
// "audience_type" column, neither nullable, and a table rule. The media
// insights, lookalike media and audience builder compilers all validate
// that dataset with it; the audience builder's (versions 2 and later) also
// wants no two rows with the same pair of the two columns.
#pragma once

#include "kvl/format_types/format_types.hpp"
#include "kvl/validation_config/validation_config.hpp"

namespace kvl::media::records {

enum class AudienceRows : bool { Any, UniquePerMatchingIdAndType };

// `matching_id_format` is the format of the "matching_id" column; callers
// pass HASH_SHA256_HEX when the room hashes its matching ids and the room's
// matching id format otherwise. Never fails.
validation_config::ValidationConfig advertiser_validation_config(format_types::v0::FormatType matching_id_format,
                                                                 AudienceRows rows = AudienceRows::Any);

}  // namespace kvl::media::records
