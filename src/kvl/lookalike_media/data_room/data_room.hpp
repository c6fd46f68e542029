// The front-end operations on stored lookalike rooms: creation, compilation
// through the compiler of the room's version (a flat room's, or the
// compute's of a "v3" room), and the feature and consumed-dataset queries.
// Every operation throws kvl::error::CompileError.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kvl/feature/requirements.hpp"
#include "kvl/lookalike_media/engine/version.hpp"
#include "kvl/lookalike_media/data_room/vud.hpp"
#include "kvl/media/family.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/room_encoding/room_encoding.hpp"
#include "kvl/versioned/versioned.hpp"

namespace kvl::lookalike_media::data_room {

// The creation payload of a compute: {"vN": payload of version N}.
struct CreateLookalikeMediaVudCompute
    : media::CreateEnvelope<CreateLookalikeMediaVudCompute, Versions, engine::CreateLookalikeOf> {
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

// Reads a stored room from its JSON text (or bytes); a reading error
// becomes a CompileError with the reader's text.
LookalikeMediaDataRoom read_room(std::string_view text);
LookalikeMediaDataRoom read_room_bytes(std::string_view bytes);

// Creation: a flat room is stored as it is given; a "v3" input yields the
// feature list, the consumes and the stored compute.
LookalikeMediaDataRoom create(CreateLookalikeMediaDataRoom input);

// A "v3" room's stored features; a flat room's are
// ["GENERATE_INSIGHTS_COMPUTATION"].
std::vector<std::string> features(const LookalikeMediaDataRoom& room);
// A "v3" room's stored consumes; a flat room's are the four datasets and its
// matching-id format and hashing.
feature::Requirements requirements(const LookalikeMediaDataRoom& room);
// The names of the dataset flags among the requirements.
feature::RequirementList consumed_datasets(const LookalikeMediaDataRoom& room);

// An unknown compute fails with "Encountered an unknown compute version that
// is not known to this version of the compiler".
::data_room::DataRoom compile(const LookalikeMediaDataRoom& room);

// The entry operations of the Python functions; the compiled room is its
// length-delimited encoding, written out where its holder wants it.
std::string create_serialized(std::string_view input);
room_encoding::EncodedRoom compile_serialized(std::string_view input);
std::vector<std::string> features_serialized(std::string_view input);
std::string consumed_datasets_serialized(std::string_view input);

}  // namespace kvl::lookalike_media::data_room
