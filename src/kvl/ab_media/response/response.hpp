// Audience builder responses: the driver's gcg::GcgResponse to a request,
// checked against the kind the request expects and turned into the JSON
// answer {"variantKey": record}, under the request's own key (the rows of
// kvl::ab_media::request::kVariants, in that order). The answers are the
// media families' own (kvl/media/requests/answers.hpp); only the published
// datasets are keyed after this family's leaves ("audiencesDatasetHashHex",
// "matchingDatasetHashHex", ...).
#pragma once

#include <string>
#include <string_view>

namespace kvl::ab_media::response {

// Request JSON and the driver's length-delimited gcg::GcgResponse in, the
// answer's JSON out. The request is read first, then the response decoded.
// Throws kvl::error::CompileError.
std::string decompile_serialized(std::string_view input, std::string_view gcg_response_serialized);

}  // namespace kvl::ab_media::response
