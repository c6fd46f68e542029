// The compute versions of media insights rooms, in one table: per version
// its tag, its compute record, its creation payload and the functions that
// create and compile a room of that version. Everything the front end does
// per version is driven from here (creation and compile dispatch and the
// upgrade in data_room.cpp, through kvl::versioned::StoredRoomOperations).
//
// Plugging in a version's creation and compiler: in its row, set `Create` to
// the version's creation payload record, `create` to its creation function
// (`MediaInsightsVud (Create&&)`, returning the whole stored room) and
// `compile` to its compiler (`::data_room::DataRoom (const Compute&, const
// Features&, const ConsumerRequirements&)`), include their header here and
// add the version's library to this folder's DEPS. A row may also set
// `compile_serialized` (`std::string (same arguments)`), which writes the
// same bytes as encoding `compile`'s room; compile_serialized uses it. A row whose `create` or
// `compile` is nullptr refuses with "Media insights compute version vN
// cannot be created yet" / "... cannot be compiled yet"; its creation payload
// is read as any JSON value.
#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "kvl/json/json.hpp"
#include "kvl/media_insights/compatibility/consumer_requirements.hpp"
#include "kvl/media_insights/compiler/versions.hpp"
#include "kvl/media_insights/data_room/vud.hpp"
#include "kvl/proto/data_room.pb.hpp"

namespace kvl::media_insights::data_room {

using Features = std::vector<std::string>;

template <class Compute>
using CompileFn = ::data_room::DataRoom(const Compute&, const Features&, const compatibility::ConsumerRequirements&);
template <class Compute>
using CompileSerializedFn = std::string(const Compute&, const Features&, const compatibility::ConsumerRequirements&);
template <class Create>
using CreateFn = MediaInsightsVud(Create&&);

// The creation payload of a version whose creation is not built yet.
using NotBuiltPayload = kvl::json::Ignored;

template <std::size_t N>
struct ComputeVersion;

template <>
struct ComputeVersion<0> {
  static constexpr const char* tag = "v0";
  using Compute = v0::MediaInsightsComputeV0;
  using Create = NotBuiltPayload;
  static constexpr CreateFn<Create>* create = nullptr;
  static constexpr CompileFn<Compute>* compile = nullptr;
};

template <>
struct ComputeVersion<1> {
  static constexpr const char* tag = "v1";
  using Compute = v1::MediaInsightsComputeV1;
  using Create = NotBuiltPayload;
  static constexpr CreateFn<Create>* create = nullptr;
  static constexpr CompileFn<Compute>* compile = nullptr;
};

template <>
struct ComputeVersion<2> {
  static constexpr const char* tag = "v2";
  using Compute = v2::MediaInsightsComputeV2;
  using Create = NotBuiltPayload;
  static constexpr CreateFn<Create>* create = nullptr;
  static constexpr CompileFn<Compute>* compile = nullptr;
};

template <>
struct ComputeVersion<3> {
  static constexpr const char* tag = "v3";
  using Compute = v3::MediaInsightsComputeV3;
  using Create = v3::CreateMediaInsightsV3;
  static constexpr CreateFn<Create>* create = &v3::create_wrapper;
  static constexpr CompileFn<Compute>* compile = &v3::compile;
  static constexpr CompileSerializedFn<Compute>* compile_serialized = &v3::compile_serialized;
};

template <>
struct ComputeVersion<4> {
  static constexpr const char* tag = "v4";
  using Compute = v4::MediaInsightsComputeV4;
  using Create = v4::CreateMediaInsightsV4;
  static constexpr CreateFn<Create>* create = &v4::create_wrapper;
  static constexpr CompileFn<Compute>* compile = &v4::compile;
  static constexpr CompileSerializedFn<Compute>* compile_serialized = &v4::compile_serialized;
};

template <>
struct ComputeVersion<5> {
  static constexpr const char* tag = "v5";
  using Compute = v5::MediaInsightsComputeV5;
  using Create = v5::CreateMediaInsightsV5;
  static constexpr CreateFn<Create>* create = &v5::create_wrapper;
  static constexpr CompileFn<Compute>* compile = &v5::compile;
  static constexpr CompileSerializedFn<Compute>* compile_serialized = &v5::compile_serialized;
};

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
