#include "kvl/ab_media/data_room/data_room.hpp"

#include "kvl/media/front_end.hpp"

template class kvl::media::FrontEnd<kvl::ab_media::data_room::Family>;

// The JSON reading and writing steps of the records declared in vud.hpp,
// made once here for every file that reads or writes them.
KVL_JSON_STEPS_HERE(kvl::ab_media::data_room::AbMediaCompute);
KVL_JSON_STEPS_HERE(kvl::ab_media::data_room::AbMediaComputeOrUnknown);
KVL_JSON_STEPS_HERE(kvl::ab_media::data_room::AbMediaVudInner);
KVL_JSON_STEPS_HERE(kvl::ab_media::data_room::AbMediaVud);
