// The compute versions of audience builder rooms, one traits block per version:
// its compute record, its creation record and the functions that create and
// compile a room of that version. Everything the front end does per version
// is driven from here (creation and compile dispatch and the upgrade in
// data_room.cpp, through kvl::media::StoredRoomOperations). Every
// upgrade step moves the 17 fields of one version's record unchanged into
// the next version's record.
//
// A version's traits are `Rows::Built<Compute, Create, &create,
// &compile, &compile_serialized>` (`BuiltOn<vN::AbMedia>` for a version of
// the shared compiler), with the version's creation record
// (`kvl::ab_media::vN::CreateAbMediaVN`), its creation function (`AbMediaVud
// (Create&&)`, returning the whole stored room: features, consumer
// requirements and the compute tagged "vN"), its compiler
// (`::data_room::DataRoom (const Compute&, const Features&, const
// ConsumerRequirements&)`) and the compiler that writes the same bytes as
// encoding that room; include their header here and add the version's
// library to this folder's DEPS.
#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "kvl/ab_media/data_room/vud.hpp"
#include "kvl/ab_media/compiler/version.hpp"
#include "kvl/json/json.hpp"
#include "kvl/media/records/consumer_requirements.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/media/family.hpp"

namespace kvl::ab_media::data_room {

using Features = std::vector<std::string>;
using media::records::ConsumerRequirements;

using Rows = media::VersionRows<AbMediaVud, Features, ConsumerRequirements>;

template <std::size_t N>
struct Traits;

// A version built on the shared compiler (compiler/version.hpp).
template <class V>
using BuiltOn = Rows::BuiltOn<V>;

template <>
struct Traits<0> : BuiltOn<v0::AbMedia> {};
template <>
struct Traits<1> : BuiltOn<v1::AbMedia> {};
template <>
struct Traits<2> : BuiltOn<v2::AbMedia> {};
template <>
struct Traits<3> : BuiltOn<v3::AbMedia> {};
template <>
struct Traits<4> : BuiltOn<v4::AbMedia> {};
template <>
struct Traits<5> : BuiltOn<v5::AbMedia> {};
template <>
struct Traits<6> : BuiltOn<v6::AbMedia> {};
template <>
struct Traits<7> : BuiltOn<v7::AbMedia> {};

template <unsigned N>
using CreateOf = typename Traits<N>::Create;

// The creation input envelope: {"vN": creation record of version N}.
struct CreateAbMediaVud : media::CreateEnvelope<CreateAbMediaVud, Versions, CreateOf> {
  using CreateEnvelope::CreateEnvelope;
  static constexpr auto kvl_json() { return json_form("CreateAbMediaVud"); }
};

}  // namespace kvl::ab_media::data_room
