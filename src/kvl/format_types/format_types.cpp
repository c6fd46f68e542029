#include "kvl/format_types/format_types.hpp"

namespace format_types::v0 {

std::string display(FormatType format) { return kvl::json::to_string(format); }

}  // namespace format_types::v0

KVL_JSON_STEPS_HERE(format_types::v0::FormatType);
KVL_JSON_STEPS_HERE(format_types::v0::HashingAlgorithm);
