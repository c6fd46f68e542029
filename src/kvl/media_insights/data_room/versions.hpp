// The compute versions of media insights rooms: one traits block per
// version, with its compute record, its creation payload and the functions
// that create and compile a room of that version. Everything the front end
// does per version is driven from here (creation and compile dispatch and
// the upgrade in data_room.cpp, through kvl::media::StoredRoomOperations).
//
// A version's traits are `Rows::Built<Compute, Create, &create,
// &compile, &compile_serialized>`, with the version's creation payload
// record, its creation function (`MediaInsightsVud (Create&&)`, returning the
// whole stored room), its compiler (`::data_room::DataRoom (const Compute&,
// const Features&, const ConsumerRequirements&)`) and the compiler that
// writes the same bytes as encoding that room (`std::string (same
// arguments)`); include their header here and add the version's library to
// this folder's DEPS.
#pragma once

#include <string>
#include <vector>

#include "kvl/media/family.hpp"
#include "kvl/media/records/consumer_requirements.hpp"
#include "kvl/media_insights/compiler/versions.hpp"
#include "kvl/media_insights/data_room/vud.hpp"

namespace kvl::media_insights::data_room {

using Features = std::vector<std::string>;

using Rows = media::VersionRows<MediaInsightsVud, Features, media::records::ConsumerRequirements>;

template <std::size_t N>
struct Traits;

template <>
struct Traits<0> : Rows::Built<MediaInsightsComputeOf<0>, v0::CreateMediaInsightsV0, &v0::create_wrapper,
                               &v0::compile, &v0::compile_serialized> {};
template <>
struct Traits<1> : Rows::Built<MediaInsightsComputeOf<1>, v1::CreateMediaInsightsV1, &v1::create_wrapper,
                               &v1::compile, &v1::compile_serialized> {};
template <>
struct Traits<2> : Rows::Built<MediaInsightsComputeOf<2>, v2::CreateMediaInsightsV2, &v2::create_wrapper,
                               &v2::compile, &v2::compile_serialized> {};
template <>
struct Traits<3> : Rows::Built<MediaInsightsComputeOf<3>, v3::CreateMediaInsightsV3, &v3::create_wrapper,
                               &v3::compile, &v3::compile_serialized> {};
template <>
struct Traits<4> : Rows::Built<MediaInsightsComputeOf<4>, v4::CreateMediaInsightsV4, &v4::create_wrapper,
                               &v4::compile, &v4::compile_serialized> {};
template <>
struct Traits<5> : Rows::Built<MediaInsightsComputeOf<5>, v5::CreateMediaInsightsV5, &v5::create_wrapper,
                               &v5::compile, &v5::compile_serialized> {};

// The upgrade step from version N to N + 1 is the next record's converting
// constructor: every field is carried over unchanged, and the step from
// version 1 to 2 adds "dataPartnerEmails" as absent.

template <unsigned N>
using CreateOf = typename Traits<N>::Create;

// The creation payload envelope: {"vN": payload of version N}.
struct CreateMediaInsightsVud : media::CreateEnvelope<CreateMediaInsightsVud, Versions, CreateOf> {
  using CreateEnvelope::CreateEnvelope;
  static constexpr auto kvl_json() { return json_form("CreateMediaInsightsVud"); }
};

}  // namespace kvl::media_insights::data_room
