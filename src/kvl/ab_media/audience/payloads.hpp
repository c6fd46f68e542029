// Parameter payloads of the audience computations: the target audience with
// the definitions of every audience it is built from, split in two at a
// lookalike audience ("generate": the lookalike's seed and what it needs,
// "lal": the target, the lookalike and what the target needs besides it).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvl/ab_media/audience/audience.hpp"
#include "kvl/ab_media/audience/dependencies.hpp"
#include "kvl/json/json.hpp"

namespace kvl::ab_media::audience {

// The audiences one audience computation needs. Also the form of the
// "generateAudience" and "lalAudience" values of audience requests.
struct RequestedAudiencePayload {
  std::string target_ref;
  std::vector<Audience> audiences;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<RequestedAudiencePayload>("RequestedAudiencePayload",
                                            field("target_ref", &RequestedAudiencePayload::target_ref),
                                            field("audiences", &RequestedAudiencePayload::audiences));
  }
};

struct ParameterPayloads {
  RequestedAudiencePayload generate;
  std::optional<RequestedAudiencePayload> lal;  // written as null when absent
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<ParameterPayloads>("ParameterPayloads", field("generate", &ParameterPayloads::generate),
                                     field("lal", &ParameterPayloads::lal));
  }
};

// Throws DependencyError. Each list is sorted by id (byte order) and carries
// no changeable data. When the target's closure holds several lookalike
// audiences, the one chosen is the first the walk reaches (the target itself
// first).
ParameterPayloads get_parameter_payloads(std::string_view target_ref, const std::vector<Audience>& audiences);

}  // namespace kvl::ab_media::audience

// Read and written by the steps made in payloads.cpp.
KVL_JSON_STEPS_ELSEWHERE(kvl::ab_media::audience::RequestedAudiencePayload);
KVL_JSON_STEPS_ELSEWHERE(kvl::ab_media::audience::ParameterPayloads);
