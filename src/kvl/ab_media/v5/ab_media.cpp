#include "kvl/ab_media/v5/ab_media.hpp"

#include "kvl/validation/v10/validation.hpp"

namespace kvl::ab_media::v5 {

// Validation v10, whose pipelines drop duplicate rows correctly.
const compiler::VersionTraits kTraits{
    .tag = "v5",
    .resources = "ab_media/v5/",
    .add_nodes_for_validation = &validation::v10::add_nodes_for_validation,
};

}  // namespace kvl::ab_media::v5
