// Audience builder responses: the driver's gcg::GcgResponse to a request,
// checked against the kind the request expects and turned into the JSON
// answer {"variantTag": record}, under the request's own tag (the rows of
// kvl::ab_media::request::kVariants, in that order). The answers are the
// media families' own (kvl/media/requests/answers.hpp); only the published
// datasets are named after this family's leaves.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kvl/json/json.hpp"

namespace kvl::ab_media::response {

// The hash of the dataset published to each leaf, null when none is.
struct PublishedDatasetsAnswer {
  std::optional<std::string> audiencesDatasetHashHex;
  std::optional<std::string> matchingDatasetHashHex;
  std::optional<std::string> demographicsDatasetHashHex;
  std::optional<std::string> segmentsDatasetHashHex;
  std::optional<std::string> embeddingsDatasetHashHex;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using R = PublishedDatasetsAnswer;
    return record<R>("RetrievePublishedDatasets", field("audiencesDatasetHashHex", &R::audiencesDatasetHashHex),
                     field("matchingDatasetHashHex", &R::matchingDatasetHashHex),
                     field("demographicsDatasetHashHex", &R::demographicsDatasetHashHex),
                     field("segmentsDatasetHashHex", &R::segmentsDatasetHashHex),
                     field("embeddingsDatasetHashHex", &R::embeddingsDatasetHashHex));
  }
};

// Request JSON and the driver's length-delimited gcg::GcgResponse in, the
// answer's JSON out. The request is read first, then the response decoded.
// Throws kvl::error::CompileError.
std::string decompile_serialized(std::string_view input, std::string_view gcg_response_serialized);

}  // namespace kvl::ab_media::response
