#include "kvl/media_insights/compiler/traits.hpp"

#include "kvl/error/error.hpp"

namespace kvl::media_insights::compiler {
namespace {

// version, tag, resources, batched XGB + privacy policy features, fixed
// seed-size feature, memory settings, audiences validation
constexpr VersionTraits kVersions[] = {
    {3, "v3", "media_insights/v3/", false, false, true, AudiencesValidation::V2},
    {4, "v4", "media_insights/v4/", true, false, false, AudiencesValidation::V6},
    {5, "v5", "media_insights/v5/", true, true, false, AudiencesValidation::V6},
};

}  // namespace

const VersionTraits& traits(std::uint32_t version) {
  for (const VersionTraits& t : kVersions)
    if (t.version == version) return t;
  throw error::Defect("no media insights compiler traits for version " + std::to_string(version));
}

}  // namespace kvl::media_insights::compiler
