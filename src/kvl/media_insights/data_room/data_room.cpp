#include "kvl/media_insights/data_room/data_room.hpp"

#include "kvl/media/front_end.hpp"

template class kvl::media::FrontEnd<kvl::media_insights::data_room::Family>;
