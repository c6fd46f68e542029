// Room, interactive room, configuration and commit records of the rooms of
// the version-9 node model (versions 9 to 16): the shared records
// (shared/room_records.hpp) over NodeV9.
#pragma once

#include "kvl/data_science/node_model_v9/commit_kind.hpp"
#include "kvl/data_science/node_model_v9/node.hpp"
#include "kvl/data_science/shared/room_records.hpp"

namespace kvl::data_science::node_model_v9 {

inline constexpr unsigned kFirstVersion = 9;

template <unsigned N>
using DataScienceCommitModel = data_science::shared::DataScienceCommitModel<N, DataScienceCommitKindV9>;
template <unsigned N>
using DataScienceDataRoomConfigurationModel = data_science::shared::DataScienceDataRoomConfigurationModel<N, NodeV9>;
template <unsigned N>
using InteractiveDataScienceDataRoomModel =
    data_science::shared::InteractiveDataScienceDataRoomModel<N, NodeV9, DataScienceCommitKindV9>;
template <unsigned N>
using DataScienceDataRoomModel = data_science::shared::DataScienceDataRoomModel<N, NodeV9, DataScienceCommitKindV9>;

}  // namespace kvl::data_science::node_model_v9
