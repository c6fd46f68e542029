// Media insights responses: the driver's gcg::GcgResponse to a request,
// checked against the kind the request expects and turned into the JSON
// answer {"variantKey": body}, with the same keys as the request (the
// variants of kvl::media_insights::request::kVariants, in that order). The
// answers are the media families' own (kvl/media/requests/answers.hpp).
#pragma once

#include <string>
#include <string_view>

namespace kvl::media_insights::response {

// Request JSON and the driver's length-delimited gcg::GcgResponse in, the
// answer's JSON out. The request is read first, then the response decoded.
// Throws kvl::error::CompileError.
std::string decompile_serialized(std::string_view input, std::string_view gcg_response_serialized);

}  // namespace kvl::media_insights::response
