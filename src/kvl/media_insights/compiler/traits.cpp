#include "kvl/media_insights/compiler/traits.hpp"

#include <iterator>
#include <string>

#include "kvl/error/error.hpp"

namespace kvl::media_insights::compiler {
namespace {

// version, tag, resources, batched XGB + privacy policy features, fixed
// seed-size feature, memory settings, audiences validation; then what the
// earliest versions lack (versions 3 to 5 keep the defaults): the
// "ENABLE_EXCLUDE_SEED_AUDIENCE" and "ENABLE_EXTENDED_LAL_QUALITY_STATS"
// features, the hidden-values key, exclusion targeting, the data partner
// role, the advertiser download, the evaluation scoring node, the
// model-quality account, the grant table
constexpr VersionTraits kVersions[] = {
    {0, "v0", "media_insights/v0/", false, false, true, AudiencesValidation::V2,
     false, false, false, false, false, false, false, false, GrantTable::V0},
    {1, "v1", "media_insights/v1/", false, false, true, AudiencesValidation::V2,
     true, false, true, false, false, false, false, false, GrantTable::V0},
    {2, "v2", "media_insights/v2/", false, false, true, AudiencesValidation::V2,
     true, false, true, false, true, true, false, false, GrantTable::V3},
    {3, "v3", "media_insights/v3/", false, false, true, AudiencesValidation::V2},
    {4, "v4", "media_insights/v4/", true, false, false, AudiencesValidation::V6},
    {5, "v5", "media_insights/v5/", true, true, false, AudiencesValidation::V6},
};

static_assert(std::size(kVersions) == kVersionCount);

}  // namespace

const VersionTraits& traits(std::uint32_t version) {
  for (const VersionTraits& t : kVersions)
    if (t.version == version) return t;
  throw error::Defect("no media insights compiler traits for version " + std::to_string(version));
}

}  // namespace kvl::media_insights::compiler
