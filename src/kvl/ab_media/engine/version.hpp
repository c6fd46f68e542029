// One compute version of audience builder rooms as the front end plugs it
// in: its creation payload, stored compute and the three entry points, all
// over the one compiler with the version's traits (versions.cpp).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kvl/ab_media/engine/context.hpp"
#include "kvl/ab_media/engine/create.hpp"
#include "kvl/ab_media/engine/traits.hpp"
#include "kvl/ab_media/data_room/vud.hpp"
#include "kvl/media/records/consumer_requirements.hpp"
#include "kvl/proto/data_room.pb.hpp"

namespace kvl::ab_media::engine {

template <unsigned N>
struct Version {
  using Create = CreateAbMediaOf<N>;
  using Compute = data_room::AbMediaComputeOf<N>;

  // The stored room {"v0": {features, consumes, compute: {"vN": ...}}}.
  // Throws kvl::error::CompileError.
  static data_room::AbMediaVud create_wrapper(Create&& payload) {
    return create_room<N>(version_traits(N), std::move(payload));
  }

  // Throws kvl::error::CompileError.
  static ::data_room::DataRoom compile(const Compute& compute, const std::vector<std::string>& features,
                                       const media::records::ConsumerRequirements& consumes) {
    return engine::compile(version_traits(N), ComputeView::of(compute), features, consumes);
  }

  // The room of compile(), encoded length-delimited (without building each
  // participant's copy of its role's permissions, the steps the version
  // makes once copied whole), to be written out by the holder. Throws
  // kvl::error::CompileError.
  static room_encoding::EncodedRoom compile_serialized(const Compute& compute, const std::vector<std::string>& features,
                                                       const media::records::ConsumerRequirements& consumes) {
    return engine::compile_encoded(version_traits(N), ComputeView::of(compute), features, consumes);
  }
};

}  // namespace kvl::ab_media::engine
