// The body of a stored "v3" lookalike room: the feature list and the
// consumed-dataset requirements fixed at creation, and the versioned compute.
#pragma once

#include <string>
#include <vector>

#include "kvl/feature/requirements.hpp"
#include "kvl/json/json.hpp"
#include "kvl/lookalike_media/v3/compute/compute.hpp"

namespace kvl::lookalike_media::v3 {

struct LookalikeMediaVudWrapper {
  std::vector<std::string> features;
  feature::Requirements consumes;
  LookalikeMediaVudComputeOrUnknown compute;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<LookalikeMediaVudWrapper>("LookalikeMediaVudWrapper",
                                            field("features", &LookalikeMediaVudWrapper::features),
                                            field("consumes", &LookalikeMediaVudWrapper::consumes),
                                            field("compute", &LookalikeMediaVudWrapper::compute));
  }
};

}  // namespace kvl::lookalike_media::v3
