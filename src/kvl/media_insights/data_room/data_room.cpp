#include "kvl/media_insights/data_room/data_room.hpp"

#include "kvl/media/front_end.hpp"

template class kvl::media::FrontEnd<kvl::media_insights::data_room::Family>;

// The JSON reading and writing steps of the records declared in vud.hpp,
// made once here for every file that reads or writes them.
KVL_JSON_STEPS_HERE(kvl::media_insights::data_room::MediaInsightsCompute);
KVL_JSON_STEPS_HERE(kvl::media_insights::data_room::MediaInsightsComputeOrUnknown);
KVL_JSON_STEPS_HERE(kvl::media_insights::data_room::MediaInsightsVudInner);
KVL_JSON_STEPS_HERE(kvl::media_insights::data_room::MediaInsightsVud);
