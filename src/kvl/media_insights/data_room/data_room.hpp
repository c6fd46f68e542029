// The front-end operations on stored media insights rooms: creation from a
// versioned creation payload, compilation through the compiler of the
// compute's version, the feature and requirement queries, and the upgrade
// to the newest compute version. Every operation throws
// kvl::error::CompileError.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kvl/media_insights/data_room/versions.hpp"
#include "kvl/media_insights/data_room/vud.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/room_encoding/room_encoding.hpp"

namespace kvl::media_insights::data_room {

// Reads a stored room from its JSON text (a reading error becomes a
// CompileError with the reader's text) and writes one (compact).
MediaInsightsVud read_vud(std::string_view text);
MediaInsightsVud read_vud_bytes(std::string_view bytes);
std::string write_vud(const MediaInsightsVud& vud);

// Hands the payload to the creation function of its version.
MediaInsightsVud create(CreateMediaInsightsVud payload);
// JSON of a CreateMediaInsightsVud in, JSON of the new stored room out.
std::string create_serialized(std::string_view input);

// Hands the compute record, the features and the consumer requirements to
// the compiler of the compute's version. An unknown compute fails with
// "Unknown media insights computation definition".
::data_room::DataRoom compile(const MediaInsightsVud& vud);
// The compiled room, encoded length-delimited, to be written out by the
// holder.
room_encoding::EncodedRoom compile_serialized(std::string_view input);

// The stored "features", unchanged; the compute is not looked at.
std::vector<std::string> get_features_serialized(std::string_view input);
// The stored "consumes" as JSON; the compute is not looked at.
std::string get_requirements_serialized(std::string_view input);

// The room with its compute moved up one version at a time to the newest;
// features and consumes unchanged. An unknown compute fails with "Cannot
// convert an unknown compute payload to a next version".
MediaInsightsVud convert_any_to_latest(MediaInsightsVud vud);

}  // namespace kvl::media_insights::data_room
