#include "kvl/ab_media/v1/ab_media.hpp"

#include <utility>

#include "kvl/ab_media/compiler/entry.hpp"
#include "kvl/ab_media/v0/legacy_validation.hpp"

namespace kvl::ab_media::v1 {

const compiler::VersionTraits kTraits{
    .tag = "v1",
    .resources = "ab_media/v1/",
    .add_nodes_for_validation = &v0::add_audiences_validation,
    .python_environment = false,
    .creation = {.drop_invalid_rows = false, .validation_features = 0, .advertiser_download_by_default = true},
};

data_room::AbMediaVud create_wrapper(CreateAbMediaV1&& payload) {
  return compiler::create_room<1>(kTraits, std::move(payload));
}

::data_room::DataRoom compile(const data_room::AbMediaComputeOf<1>& compute, const std::vector<std::string>& features,
                              const media::records::ConsumerRequirements& consumes) {
  return compiler::compile(kTraits, compiler::ComputeView::of(compute), features, consumes);
}

std::string compile_serialized(const data_room::AbMediaComputeOf<1>& compute, const std::vector<std::string>& features,
                               const media::records::ConsumerRequirements& consumes) {
  return compiler::compile_serialized(kTraits, compiler::ComputeView::of(compute), features, consumes);
}

}  // namespace kvl::ab_media::v1
