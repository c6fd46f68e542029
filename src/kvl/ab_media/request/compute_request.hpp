// The execute-compute request of an audience builder computation: the room,
// the one compute node to run, the scope, and the audience payloads as the
// parameter files "generate_audience.json" and "lal_audience.json" (compact
// JSON, the audiences as the request gave them).
#pragma once

#include <string_view>

#include "kvl/ab_media/audience/payloads.hpp"
#include "kvl/media/requests/requests.hpp"

namespace kvl::ab_media::request {

inline constexpr std::string_view kGenerateAudienceFile = "generate_audience.json";
inline constexpr std::string_view kLalAudienceFile = "lal_audience.json";

// Checks, in this order: writing the generate payload, writing the lookalike
// payload, decoding the data room id, decoding the scope id; the first
// failure is thrown as kvl::error::CompileError.
media::requests::DriverRequest mk_compute_request(std::string_view compute_node_id, std::string_view data_room_id_hex,
                                                 std::string_view scope_id_hex,
                                                 const audience::RequestedAudiencePayload* generate,
                                                 const audience::RequestedAudiencePayload* lal);

}  // namespace kvl::ab_media::request
