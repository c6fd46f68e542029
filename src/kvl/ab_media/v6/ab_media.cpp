#include "kvl/ab_media/v6/ab_media.hpp"

#include <utility>

#include "kvl/validation/v11/validation.hpp"

namespace kvl::ab_media::v6 {

const compiler::VersionTraits kTraits{
    .tag = "v6",
    .resources = "ab_media/v6/",
    .add_nodes_for_validation = &validation::v11::add_nodes_for_validation,
};

data_room::AbMediaVud create_wrapper(CreateAbMediaV6&& payload) {
  const compiler::CreationSwitches switches = compiler::switches_of(payload);
  data_room::AbMediaVudInner inner;
  inner.features = compiler::creation_features(switches);
  inner.consumes = compiler::creation_requirements(switches);
  inner.compute = data_room::AbMediaComputeOrUnknown(data_room::AbMediaCompute(
      std::in_place_index<6>, compiler::compute_of<data_room::ComputeFacts<6>>(std::move(payload))));
  return data_room::AbMediaVud(std::move(inner));
}

::data_room::DataRoom compile(const data_room::AbMediaComputeOf<6>& compute, const std::vector<std::string>& features,
                              const media::records::ConsumerRequirements& consumes) {
  return compiler::compile(kTraits, compiler::ComputeView::of(compute), features, consumes);
}

std::string compile_serialized(const data_room::AbMediaComputeOf<6>& compute, const std::vector<std::string>& features,
                               const media::records::ConsumerRequirements& consumes) {
  return compiler::compile_serialized(kTraits, compiler::ComputeView::of(compute), features, consumes);
}

}  // namespace kvl::ab_media::v6
