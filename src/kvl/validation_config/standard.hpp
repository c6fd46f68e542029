// The validation configurations of the data-lab datasets whose columns are
// the same in every lab.
#pragma once

#include <optional>

#include "kvl/format_types/format_types.hpp"
#include "kvl/validation_config/validation_config.hpp"

namespace kvl::data_lab::v1 {

// Columns "user_id" (STRING) and "matching_id" (the given format, or
// HASH_SHA256_HEX when a hashing algorithm is given); each pair unique.
validation_config::ValidationConfig matching_validation_config(
    format_types::v0::FormatType matching_id_format,
    std::optional<format_types::v0::HashingAlgorithm> hashing_algorithm);

}  // namespace kvl::data_lab::v1

namespace kvl::data_lab::v6 {

// Columns "user_id" and "segment" (both STRING); each pair unique.
validation_config::ValidationConfig segments_validation_config();

// Columns "user_id", "age" and "gender" (all STRING, the last two nullable);
// one row per user.
validation_config::ValidationConfig demographics_validation_config();

}  // namespace kvl::data_lab::v6
