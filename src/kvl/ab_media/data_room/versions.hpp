// The compute versions of audience builder rooms, in one table: per version
// its compute record, its creation record and the functions that create and
// compile a room of that version. Everything the front end does per version
// is driven from here (creation and compile dispatch and the upgrade in
// data_room.cpp, through kvl::versioned::StoredRoomOperations). Every
// upgrade step moves the 17 fields of one version's record unchanged into
// the next version's record.
//
// Plugging in a version's creation and compiler: turn its row from
// `Rows::NotBuilt<Compute>` into `Rows::Built<Compute, Create, &create,
// &compile, &compile_serialized>`, with the version's creation record
// (`kvl::ab_media::vN::CreateAbMediaVN`), its creation function (`AbMediaVud
// (Create&&)`, returning the whole stored room: features, consumer
// requirements and the compute tagged "vN"), its compiler
// (`::data_room::DataRoom (const Compute&, const Features&, const
// ConsumerRequirements&)`) and the compiler that writes the same bytes as
// encoding that room; include their header here and add the version's
// library to this folder's DEPS. A row that is not built refuses with
// "Audience builder compute version vN cannot be created yet" / "... cannot
// be compiled yet"; its creation record is then read as any JSON value.
#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "kvl/ab_media/data_room/vud.hpp"
#include "kvl/ab_media/v6/ab_media.hpp"
#include "kvl/ab_media/v7/ab_media.hpp"
#include "kvl/json/json.hpp"
#include "kvl/media/records/consumer_requirements.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/versioned/stored_room.hpp"

namespace kvl::ab_media::data_room {

using Features = std::vector<std::string>;
using media::records::ConsumerRequirements;

using Rows = versioned::VersionRows<AbMediaVud, Features, ConsumerRequirements>;

template <std::size_t N>
struct ComputeVersion;

template <>
struct ComputeVersion<0> : Rows::NotBuilt<v0::AbMediaComputeV0> {};
template <>
struct ComputeVersion<1> : Rows::NotBuilt<v1::AbMediaComputeV1> {};
template <>
struct ComputeVersion<2> : Rows::NotBuilt<v2::AbMediaComputeV2> {};
template <>
struct ComputeVersion<3> : Rows::NotBuilt<v3::AbMediaComputeV3> {};
template <>
struct ComputeVersion<4> : Rows::NotBuilt<v4::AbMediaComputeV4> {};
template <>
struct ComputeVersion<5> : Rows::NotBuilt<v5::AbMediaComputeV5> {};
template <>
struct ComputeVersion<6>
    : Rows::Built<v6::AbMediaComputeV6, v6::CreateAbMediaV6, &v6::create_wrapper, &v6::compile,
                  &v6::compile_serialized> {};
template <>
struct ComputeVersion<7>
    : Rows::Built<v7::AbMediaComputeV7, v7::CreateAbMediaV7, &v7::create_wrapper, &v7::compile,
                  &v7::compile_serialized> {};

// The creation input envelope: {"vN": creation record of version N}.
struct CreateAbMediaVud
    : std::variant<ComputeVersion<0>::Create, ComputeVersion<1>::Create, ComputeVersion<2>::Create,
                   ComputeVersion<3>::Create, ComputeVersion<4>::Create, ComputeVersion<5>::Create,
                   ComputeVersion<6>::Create, ComputeVersion<7>::Create> {
  using variant::variant;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<CreateAbMediaVud>(
        "CreateAbMediaVud", newtype_variant("v0", "V0"), newtype_variant("v1", "V1"), newtype_variant("v2", "V2"),
        newtype_variant("v3", "V3"), newtype_variant("v4", "V4"), newtype_variant("v5", "V5"),
        newtype_variant("v6", "V6"), newtype_variant("v7", "V7"));
  }
};

}  // namespace kvl::ab_media::data_room
