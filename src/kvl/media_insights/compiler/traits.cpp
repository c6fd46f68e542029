#include "kvl/media_insights/compiler/traits.hpp"

#include "kvl/error/error.hpp"

namespace kvl::media_insights::compiler {
namespace {

// version, tag, resources, batched XGB + privacy policy features, fixed
// seed-size feature, memory settings, audiences validation, data partner
// role, advertiser audience download, exclusion targeting, extended
// lookalike quality statistics, grant order
constexpr VersionTraits kVersions[] = {
    {1, "v1", "media_insights/v1/", false, false, true, AudiencesValidation::V2, false, false, false, false, GrantOrder::V1},
    {2, "v2", "media_insights/v2/", false, false, true, AudiencesValidation::V2, true, true, false, false, GrantOrder::V2},
    {3, "v3", "media_insights/v3/", false, false, true, AudiencesValidation::V2, true, true, true, true, GrantOrder::V2},
    {4, "v4", "media_insights/v4/", true, false, false, AudiencesValidation::V6, true, true, true, true, GrantOrder::V2},
    {5, "v5", "media_insights/v5/", true, true, false, AudiencesValidation::V6, true, true, true, true, GrantOrder::V2},
};

}  // namespace

const VersionTraits& traits(std::uint32_t version) {
  for (const VersionTraits& t : kVersions)
    if (t.version == version) return t;
  throw error::Defect("no media insights compiler traits for version " + std::to_string(version));
}

}  // namespace kvl::media_insights::compiler
