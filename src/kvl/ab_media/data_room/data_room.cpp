#include "kvl/ab_media/data_room/data_room.hpp"

#include "kvl/media/front_end.hpp"

template class kvl::media::FrontEnd<kvl::ab_media::data_room::Family>;
