// The compute versions of media insights rooms, in one table: per version
// its compute record, its creation payload and the functions that create
// and compile a room of that version. Everything the front end does per
// version is driven from here (creation and compile dispatch and the
// upgrade in data_room.cpp, through kvl::versioned::StoredRoomOperations).
//
// Plugging in a version's creation and compiler: turn its row from
// `Rows::NotBuilt<Compute>` into `Rows::Built<Compute, Create, &create,
// &compile, &compile_serialized>`, with the version's creation payload
// record, its creation function (`MediaInsightsVud (Create&&)`, returning the
// whole stored room), its compiler (`::data_room::DataRoom (const Compute&,
// const Features&, const ConsumerRequirements&)`) and the compiler that
// writes the same bytes as encoding that room (`std::string (same
// arguments)`); include their header here and add the version's library to
// this folder's DEPS. A row that is not built refuses with "Media insights
// compute version vN cannot be created yet" / "... cannot be compiled yet";
// its creation payload is read as any JSON value.
#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "kvl/json/json.hpp"
#include "kvl/media/records/consumer_requirements.hpp"
#include "kvl/media_insights/compiler/versions.hpp"
#include "kvl/media_insights/data_room/vud.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/versioned/stored_room.hpp"

namespace kvl::media_insights::data_room {

using Features = std::vector<std::string>;

using Rows = versioned::VersionRows<MediaInsightsVud, Features, media::records::ConsumerRequirements>;

template <std::size_t N>
struct ComputeVersion;

template <>
struct ComputeVersion<0> : Rows::NotBuilt<v0::MediaInsightsComputeV0> {};
template <>
struct ComputeVersion<1> : Rows::NotBuilt<v1::MediaInsightsComputeV1> {};
template <>
struct ComputeVersion<2> : Rows::NotBuilt<v2::MediaInsightsComputeV2> {};
template <>
struct ComputeVersion<3>
    : Rows::Built<v3::MediaInsightsComputeV3, v3::CreateMediaInsightsV3, &v3::create_wrapper, &v3::compile,
                  &v3::compile_serialized> {};
template <>
struct ComputeVersion<4>
    : Rows::Built<v4::MediaInsightsComputeV4, v4::CreateMediaInsightsV4, &v4::create_wrapper, &v4::compile,
                  &v4::compile_serialized> {};
template <>
struct ComputeVersion<5>
    : Rows::Built<v5::MediaInsightsComputeV5, v5::CreateMediaInsightsV5, &v5::create_wrapper, &v5::compile,
                  &v5::compile_serialized> {};

// The upgrade step from version N to N + 1 is the next record's converting
// constructor: every field is carried over unchanged, and the step from
// version 1 to 2 adds "dataPartnerEmails" as absent.

// The creation payload envelope: {"vN": payload of version N}.
struct CreateMediaInsightsVud
    : std::variant<ComputeVersion<0>::Create, ComputeVersion<1>::Create, ComputeVersion<2>::Create,
                   ComputeVersion<3>::Create, ComputeVersion<4>::Create, ComputeVersion<5>::Create> {
  using variant::variant;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<CreateMediaInsightsVud>(
        "CreateMediaInsightsVud", newtype_variant("v0", "V0"), newtype_variant("v1", "V1"),
        newtype_variant("v2", "V2"), newtype_variant("v3", "V3"), newtype_variant("v4", "V4"),
        newtype_variant("v5", "V5"));
  }
};

}  // namespace kvl::media_insights::data_room
