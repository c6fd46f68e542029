// The front end of stored media insights rooms: creation from a versioned
// creation payload, compilation through the compiler of the compute's
// version, the feature and requirement queries, and the upgrade to the
// newest compute version, the media families' front end
// (kvl::media::FrontEnd) over this family's records and versions. Every
// operation throws kvl::error::CompileError; an unknown compute fails to
// compile with "Unknown media insights computation definition".
#pragma once

#include <cstddef>

#include "kvl/media/family.hpp"
#include "kvl/media_insights/engine/version.hpp"
#include "kvl/media_insights/data_room/vud.hpp"

namespace kvl::media_insights::data_room {

// The creation payload envelope: {"vN": payload of version N}.
struct CreateMediaInsightsVud
    : media::CreateEnvelope<CreateMediaInsightsVud, Versions, engine::CreateMediaInsightsOf> {
  using CreateEnvelope::CreateEnvelope;
  static constexpr auto kvl_json() { return json_form("CreateMediaInsightsVud"); }
};

// The family's records and versions: every version of the range is a
// version of the one engine (engine::Version<N>: its compute record,
// creation payload, creation and compile functions), and what it does
// differently is its row of engine::VersionTraits (engine/versions.cpp).
// The upgrade step from version N to N + 1 is the next record's converting
// constructor: every field is carried over unchanged, and the step from
// version 1 to 2 adds "dataPartnerEmails" as absent.
struct Family {
  using Vud = MediaInsightsVud;
  using Body = MediaInsightsVudInner;
  using Compute = MediaInsightsCompute;
  using Create = CreateMediaInsightsVud;
  template <std::size_t N>
  using Version = engine::Version<N>;
  static constexpr const char* kUnknownCompute = "Unknown media insights computation definition";
};
// The operations: FrontEnd::read, read_bytes, write, create,
// create_serialized, compile, compile_serialized, features_serialized,
// requirements_serialized and convert_any_to_latest (see kvl::media::FrontEnd).
using FrontEnd = media::FrontEnd<Family>;

}  // namespace kvl::media_insights::data_room

// Made once, in data_room.cpp.
extern template class kvl::media::FrontEnd<kvl::media_insights::data_room::Family>;
