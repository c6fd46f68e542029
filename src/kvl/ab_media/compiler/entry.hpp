// What a version's module hands the front end, over the one compiler: the
// stored room made from a payload and the compiled room, for the version's
// traits. A version's module (vN/) is its traits and these three calls.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kvl/ab_media/compiler/context.hpp"
#include "kvl/ab_media/compiler/create.hpp"
#include "kvl/ab_media/data_room/vud.hpp"

namespace kvl::ab_media::compiler {

// The stored room {"v0": {features, consumes, compute: {"vN": ...}}}.
// Throws kvl::error::CompileError.
template <unsigned N, class Payload>
data_room::AbMediaVud create_room(const VersionTraits& traits, Payload&& payload) {
  const CreationSwitches switches = switches_of(payload);
  data_room::AbMediaVudInner inner;
  inner.features = creation_features(switches, traits.creation);
  inner.consumes = creation_requirements(switches, traits.creation);
  inner.compute = data_room::AbMediaComputeOrUnknown(data_room::AbMediaCompute(
      std::in_place_index<N>, compute_of<data_room::ComputeFacts<N>>(std::forward<Payload>(payload))));
  return data_room::AbMediaVud(std::move(inner));
}

}  // namespace kvl::ab_media::compiler
