// Whether a data lab can feed a media room: the room states what it consumes,
// the data lab what it provides, and one rule decides for media insights,
// audience builder and lookalike media rooms alike. Kept apart from the data
// lab's own front end, which needs none of the media families.
#pragma once

#include <string_view>

#include "kvl/data_lab/compiler/records.hpp"
#include "kvl/media/records/consumer_requirements.hpp"

namespace kvl::data_lab::compiler {

// The rule of the media families' consumer requirements, applied to the
// flags the data lab provides.
bool is_compatible_with(const DataLab& data_lab, const media::records::ConsumerRequirements& consumes);

// A lookalike room states plain lists of the flags it can use and needs; as
// consumer requirements the needed ones all have to be there: an "and" of one
// "has" per flag (no condition when it needs none).
media::records::ConsumerRequirements consumer_requirements_of(const feature::Requirements& requirements);

// The Python functions' operations: both texts are parsed, the data lab's
// first; each throws kvl::error::CompileError with the reader's text.
bool is_data_lab_compatible_with_media_insights_vud_serialized(std::string_view data_lab, std::string_view vud);
bool is_data_lab_compatible_with_ab_media_vud_serialized(std::string_view data_lab, std::string_view vud);
bool is_data_lab_compatible_with_lookalike_media_vud_serialized(std::string_view data_lab, std::string_view vud);

}  // namespace kvl::data_lab::compiler
