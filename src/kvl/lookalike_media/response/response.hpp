// Lookalike responses: the driver's gcg::GcgResponse to a request, checked
// against the kind the request expects and turned into the JSON answer
// {"variantKey": body}, with the same keys as the request (the variants of
// kvl::lookalike_media::request::kVariants, in that order). The answers are
// the media families' own (kvl/media/requests/answers.hpp), with this
// family's text of a room validation error.
#pragma once

#include <string>
#include <string_view>

#include "kvl/proto/gcg.pb.hpp"

namespace kvl::lookalike_media::response {

// Request JSON and the driver's length-delimited gcg::GcgResponse in, the
// answer's JSON out. Throws kvl::error::CompileError.
std::string decompile_serialized(std::string_view input, std::string_view gcg_response_serialized);

// The validation error as one text: the message, then each present field as
// ", name: value".
std::string flatten_validation_error(const gcg::DataRoomValidationError& error);

}  // namespace kvl::lookalike_media::response
