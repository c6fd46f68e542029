#include "kvl/ab_media/v6/ab_media.hpp"

#include "kvl/validation/v11/validation.hpp"

namespace kvl::ab_media::v6 {

// Validation v11.
const compiler::VersionTraits kTraits{
    .tag = "v6",
    .resources = "ab_media/v6/",
    .add_nodes_for_validation = &validation::v11::add_nodes_for_validation,
};

}  // namespace kvl::ab_media::v6
