#include "kvl/ab_media/v7/ab_media.hpp"

#include <utility>

#include "kvl/ab_media/compiler/entry.hpp"
#include "kvl/validation/v12/validation.hpp"

namespace kvl::ab_media::v7 {

const compiler::VersionTraits kTraits{
    .tag = "v7",
    .resources = "ab_media/v7/",
    .add_nodes_for_validation = &validation::v12::add_nodes_for_validation,
};

data_room::AbMediaVud create_wrapper(CreateAbMediaV7&& payload) {
  return compiler::create_room<7>(kTraits, std::move(payload));
}

::data_room::DataRoom compile(const data_room::AbMediaComputeOf<7>& compute, const std::vector<std::string>& features,
                              const media::records::ConsumerRequirements& consumes) {
  return compiler::compile(kTraits, compiler::ComputeView::of(compute), features, consumes);
}

std::string compile_serialized(const data_room::AbMediaComputeOf<7>& compute, const std::vector<std::string>& features,
                               const media::records::ConsumerRequirements& consumes) {
  return compiler::compile_serialized(kTraits, compiler::ComputeView::of(compute), features, consumes);
}

}  // namespace kvl::ab_media::v7
