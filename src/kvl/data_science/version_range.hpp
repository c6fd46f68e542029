// The versions of data science rooms: "v4" to "v16".
#pragma once

#include "kvl/versioned/range.hpp"

namespace kvl::data_science {

using Versions = versioned::Range<4, 16>;

}  // namespace kvl::data_science
