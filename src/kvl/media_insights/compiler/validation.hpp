// The validation configuration of the advertiser's audiences table.
#pragma once

#include "kvl/format_types/format_types.hpp"
#include "kvl/validation_config/validation_config.hpp"

namespace kvl::media_insights::compiler {

// {"version":"v0","config":{"columns":[{"name":"matching_id","formatType":F,
// "allowNull":false},{"name":"audience_type","formatType":"STRING",
// "allowNull":false}],"table":{}}} for the matching-id format F.
validation_config::ValidationConfig advertiser_validation_config(format_types::v0::FormatType matching_id_format);

}  // namespace kvl::media_insights::compiler
