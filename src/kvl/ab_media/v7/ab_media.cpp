#include "kvl/ab_media/v7/ab_media.hpp"

#include "kvl/validation/v12/validation.hpp"

namespace kvl::ab_media::v7 {

// Validation v12.
const compiler::VersionTraits kTraits{
    .tag = "v7",
    .resources = "ab_media/v7/",
    .add_nodes_for_validation = &validation::v12::add_nodes_for_validation,
};

}  // namespace kvl::ab_media::v7
