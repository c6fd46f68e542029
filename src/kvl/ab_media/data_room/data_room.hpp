// The front end of stored audience builder rooms: creation from a versioned
// creation payload, compilation through the compiler of the compute's
// version, the feature and requirement queries, and the upgrade to the
// newest compute version, the media families' front end
// (kvl::media::FrontEnd) over this family's records and versions. Every
// operation throws kvl::error::CompileError; an unknown compute fails to
// compile with "Unknown media insights computation definition" (the media
// insights text, which audience builder rooms have kept).
#pragma once

#include <cstddef>

#include "kvl/ab_media/engine/version.hpp"
#include "kvl/ab_media/data_room/vud.hpp"
#include "kvl/media/family.hpp"

namespace kvl::ab_media::data_room {

// The creation input envelope: {"vN": creation record of version N}.
struct CreateAbMediaVud : media::CreateEnvelope<CreateAbMediaVud, Versions, engine::CreateAbMediaOf> {
  using CreateEnvelope::CreateEnvelope;
  static constexpr auto kvl_json() { return json_form("CreateAbMediaVud"); }
};

// The family's records and versions: every version of the range is a
// version of the one engine (engine::Version<N>: its compute record,
// creation payload, creation and compile functions), and what it does
// differently is its row of engine::VersionTraits (engine/versions.cpp).
// Every upgrade step moves the fields of one version's record unchanged into
// the next version's record.
struct Family {
  using Vud = AbMediaVud;
  using Body = AbMediaVudInner;
  using Compute = AbMediaCompute;
  using Create = CreateAbMediaVud;
  template <std::size_t N>
  using Version = engine::Version<N>;
  static constexpr const char* kUnknownCompute = "Unknown media insights computation definition";
};
// The operations: FrontEnd::read, read_bytes, write, create,
// create_serialized, compile, compile_serialized, features_serialized,
// requirements_serialized and convert_any_to_latest (see kvl::media::FrontEnd).
using FrontEnd = media::FrontEnd<Family>;

}  // namespace kvl::ab_media::data_room

// Made once, in data_room.cpp.
extern template class kvl::media::FrontEnd<kvl::ab_media::data_room::Family>;
