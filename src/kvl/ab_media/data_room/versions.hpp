// The compute versions of audience builder rooms, in one table: per version
// its tag, its compute record, its creation record and the functions that
// create and compile a room of that version. Everything the front end does
// per version is driven from here (creation and compile dispatch and the
// upgrade in data_room.cpp, through kvl::versioned::StoredRoomOperations).
// Every upgrade step moves the 17 fields of one version's record unchanged
// into the next version's record.
//
// Plugging in a version's creation and compiler: in its row, set `Create` to
// the version's creation record (`kvl::ab_media::vN::CreateAbMediaVN`),
// `create` to its creation function (`AbMediaVud (Create&&)`, returning the
// whole stored room: features, consumer requirements and the compute tagged
// "vN") and `compile` to its compiler (`::data_room::DataRoom (const Compute&,
// const Features&, const ConsumerRequirements&)`), include their header here
// and add the version's library to this folder's DEPS. A row whose `create`
// or `compile` is nullptr refuses with "Audience builder compute version vN
// cannot be created yet" / "... cannot be compiled yet"; its creation record
// is then read as any JSON value.
#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "kvl/ab_media/data_room/vud.hpp"
#include "kvl/ab_media/v6/ab_media.hpp"
#include "kvl/ab_media/v7/ab_media.hpp"
#include "kvl/json/json.hpp"
#include "kvl/media_insights/compatibility/consumer_requirements.hpp"
#include "kvl/proto/data_room.pb.hpp"

namespace kvl::ab_media::data_room {

using Features = std::vector<std::string>;
using media_insights::compatibility::ConsumerRequirements;

template <class Compute>
using CompileFn = ::data_room::DataRoom(const Compute&, const Features&, const ConsumerRequirements&);
// Optional in a row: the compiled room encoded length-delimited, made
// without building the room first (a row without it encodes compile's room).
template <class Compute>
using CompileSerializedFn = std::string(const Compute&, const Features&, const ConsumerRequirements&);
template <class Create>
using CreateFn = AbMediaVud(Create&&);

// The creation record of a version whose creation is not built yet.
using NotBuiltPayload = kvl::json::Ignored;

template <std::size_t N>
struct ComputeVersion;

template <>
struct ComputeVersion<0> {
  static constexpr const char* tag = "v0";
  using Compute = v0::AbMediaComputeV0;
  using Create = NotBuiltPayload;
  static constexpr CreateFn<Create>* create = nullptr;
  static constexpr CompileFn<Compute>* compile = nullptr;
};

template <>
struct ComputeVersion<1> {
  static constexpr const char* tag = "v1";
  using Compute = v1::AbMediaComputeV1;
  using Create = NotBuiltPayload;
  static constexpr CreateFn<Create>* create = nullptr;
  static constexpr CompileFn<Compute>* compile = nullptr;
};

template <>
struct ComputeVersion<2> {
  static constexpr const char* tag = "v2";
  using Compute = v2::AbMediaComputeV2;
  using Create = NotBuiltPayload;
  static constexpr CreateFn<Create>* create = nullptr;
  static constexpr CompileFn<Compute>* compile = nullptr;
};

template <>
struct ComputeVersion<3> {
  static constexpr const char* tag = "v3";
  using Compute = v3::AbMediaComputeV3;
  using Create = NotBuiltPayload;
  static constexpr CreateFn<Create>* create = nullptr;
  static constexpr CompileFn<Compute>* compile = nullptr;
};

template <>
struct ComputeVersion<4> {
  static constexpr const char* tag = "v4";
  using Compute = v4::AbMediaComputeV4;
  using Create = NotBuiltPayload;
  static constexpr CreateFn<Create>* create = nullptr;
  static constexpr CompileFn<Compute>* compile = nullptr;
};

template <>
struct ComputeVersion<5> {
  static constexpr const char* tag = "v5";
  using Compute = v5::AbMediaComputeV5;
  using Create = NotBuiltPayload;
  static constexpr CreateFn<Create>* create = nullptr;
  static constexpr CompileFn<Compute>* compile = nullptr;
};

template <>
struct ComputeVersion<6> {
  static constexpr const char* tag = "v6";
  using Compute = v6::AbMediaComputeV6;
  using Create = v6::CreateAbMediaV6;
  static constexpr CreateFn<Create>* create = &v6::create_wrapper;
  static constexpr CompileFn<Compute>* compile = &v6::compile;
  static constexpr CompileSerializedFn<Compute>* compile_serialized = &v6::compile_serialized;
};

template <>
struct ComputeVersion<7> {
  static constexpr const char* tag = "v7";
  using Compute = v7::AbMediaComputeV7;
  using Create = v7::CreateAbMediaV7;
  static constexpr CreateFn<Create>* create = &v7::create_wrapper;
  static constexpr CompileFn<Compute>* compile = &v7::compile;
  static constexpr CompileSerializedFn<Compute>* compile_serialized = &v7::compile_serialized;
};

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
