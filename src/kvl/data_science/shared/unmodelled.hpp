// Rooms and commits of versions whose node models are not typed yet
// (versions 4 and 5): their JSON is kept as read, so that the versioned
// envelopes read and write every version.
#pragma once

#include <utility>

#include "kvl/json/json.hpp"

namespace kvl::data_science::shared {

template <unsigned N, class Tag>
struct UnmodelledRecord {
  json::Value value;
  static constexpr auto kvl_json() { return json::custom<UnmodelledRecord>(); }
  static UnmodelledRecord from_json(const json::Value& v) { return UnmodelledRecord{v}; }
  json::Value to_json() const { return value; }
  friend bool operator==(const UnmodelledRecord&, const UnmodelledRecord&) = default;
};

struct RoomTag {};
struct CommitTag {};

template <unsigned N>
using UnmodelledRoom = UnmodelledRecord<N, RoomTag>;
template <unsigned N>
using UnmodelledCommit = UnmodelledRecord<N, CommitTag>;

}  // namespace kvl::data_science::shared

#define KVL_DS_UNMODELLED_NAMES(N)                                                              \
  namespace kvl::data_science::v##N::data_room {                                              \
  using DataScienceDataRoomV##N = ::kvl::data_science::shared::UnmodelledRoom<N>;             \
  }                                                                                           \
  namespace kvl::data_science::v##N::commit {                                                 \
  using DataScienceCommitV##N = ::kvl::data_science::shared::UnmodelledCommit<N>;             \
  }
KVL_DS_UNMODELLED_NAMES(4)
KVL_DS_UNMODELLED_NAMES(5)
#undef KVL_DS_UNMODELLED_NAMES
