// The compute versions of "v3" lookalike rooms, one traits block per
// version: its compute record, its creation payload and the functions that
// create and compile a room of that version (the one compiler with the
// version's row, compiler/version.hpp). Everything the front end does per
// compute version is driven from here, through
// kvl::media::StoredRoomOperations; the creation envelopes follow.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "kvl/feature/requirements.hpp"
#include "kvl/lookalike_media/compiler/version.hpp"
#include "kvl/lookalike_media/data_room/vud.hpp"
#include "kvl/media/family.hpp"

namespace kvl::lookalike_media::data_room {

using Features = std::vector<std::string>;

using Rows = media::VersionRows<LookalikeMediaDataRoom, Features, feature::Requirements>;

template <std::size_t N>
struct Traits;

// Each a version of the one compiler.
template <>
struct Traits<0> : Rows::BuiltOn<compiler::Version<0>> {};
template <>
struct Traits<1> : Rows::BuiltOn<compiler::Version<1>> {};
template <>
struct Traits<2> : Rows::BuiltOn<compiler::Version<2>> {};
template <>
struct Traits<3> : Rows::BuiltOn<compiler::Version<3>> {};

template <unsigned N>
using CreateOf = typename Traits<N>::Create;

// The creation payload of a compute: {"vN": payload of version N}.
struct CreateLookalikeMediaVudCompute : media::CreateEnvelope<CreateLookalikeMediaVudCompute, Versions, CreateOf> {
  using CreateEnvelope::CreateEnvelope;
  static constexpr auto kvl_json() { return json_form("CreateLookalikeMediaVudCompute"); }
};

// The creation input of a room: a flat room, stored as it is, or "v3" with
// the creation payload of its compute.
struct CreateLookalikeMediaDataRoom
    : versioned::Versioned<CreateLookalikeMediaDataRoom, RoomVersions,
                           FlatRoomsThen<CreateLookalikeMediaVudCompute>::Of> {
  using Versioned::Versioned;
  static constexpr auto kvl_json() { return json_form("CreateLookalikeMediaDataRoom"); }
};

}  // namespace kvl::lookalike_media::data_room
