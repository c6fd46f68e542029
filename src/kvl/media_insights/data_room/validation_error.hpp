// The one-line text of a room validation error in a create-data-room
// answer; the media families share one implementation (link
// kvl_media_requests).
#pragma once

#include "kvl/media/requests/responses.hpp"

namespace kvl::media_insights::data_room {

using media::requests::add_field;
using media::requests::flatten_validation_error;

}  // namespace kvl::media_insights::data_room
