// The compiler of the flat lookalike rooms "v0", "v1" and "v2": the
// compute compiler's graph (engine/), with one traits row per version
// for what the flat rooms do otherwise (compiler.cpp: package release and
// scripts, the separate audience ingestion of "v2", the uniqueness rule of
// the audiences, three grants, the computations' mounts, no rate limits),
// and the room's switches as its features.
#pragma once

#include <string>

#include "kvl/lookalike_media/engine/traits.hpp"
#include "kvl/lookalike_media/legacy/rooms.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/room_encoding/room_encoding.hpp"

namespace kvl::lookalike_media::legacy {

// The traits of the flat room of version 0 to 2.
const engine::VersionTraits& version_traits(unsigned version);

// The flat room of version 0 to 2 compiled; throw kvl::error::CompileError.
::data_room::DataRoom compile_room(unsigned version, const LegacyRoomFields& room);
// The room of compile_room, encoded length-delimited.
room_encoding::EncodedRoom compile_room_serialized(unsigned version, const LegacyRoomFields& room);

}  // namespace kvl::lookalike_media::legacy
