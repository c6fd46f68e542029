// Permissions that every participant of a data science room holds.
#pragma once

#include <vector>

#include "kvl/proto/data_room.pb.hpp"

namespace kvl::data_science::shared {

// The base list: seven read permissions, then the development permission if
// enable_development, then the two merge permissions if interactive.
std::vector<::data_room::Permission> get_basic_permissions(bool enable_development, bool interactive);

}  // namespace kvl::data_science::shared
