// The one-line text of a room validation error in a create-data-room
// answer; the media families share one implementation (link
// kvl_media_requests).
#pragma once

#include "kvl/media_requests/responses.hpp"

namespace kvl::media_insights::data_room {

using media_requests::add_field;
using media_requests::flatten_validation_error;

}  // namespace kvl::media_insights::data_room
