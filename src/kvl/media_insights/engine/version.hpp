// One compute version of media insights rooms as the front end plugs it in:
// its creation payload, stored compute and the three entry points, all over
// the one compiler with the version's traits (versions.cpp).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kvl/media/records/consumer_requirements.hpp"
#include "kvl/media_insights/engine/context.hpp"
#include "kvl/media_insights/engine/create.hpp"
#include "kvl/media_insights/data_room/vud.hpp"
#include "kvl/proto/data_room.pb.hpp"

namespace kvl::media_insights::engine {

template <unsigned N>
struct Version {
  using Create = CreateMediaInsightsOf<N>;
  using Compute = data_room::MediaInsightsComputeOf<N>;

  // The stored room {"v0": {features, consumes, compute: {"vN": ...}}}.
  // Throws kvl::error::CompileError.
  static data_room::MediaInsightsVud create_wrapper(Create&& payload) {
    return create_room<N>(version_traits(N), std::move(payload));
  }

  // The room's consumer requirements play no part in its compile. Throws
  // kvl::error::CompileError.
  static ::data_room::DataRoom compile(const Compute& compute, const std::vector<std::string>& features,
                                       const media::records::ConsumerRequirements&) {
    return engine::compile(version_traits(N), ComputeView::of(compute), features);
  }
  // The room of compile(), encoded length-delimited: the same bytes,
  // written out where the holder wants them.
  static room_encoding::EncodedRoom compile_serialized(const Compute& compute, const std::vector<std::string>& features,
                                                       const media::records::ConsumerRequirements&) {
    return engine::compile_encoded(version_traits(N), ComputeView::of(compute), features);
  }
};

}  // namespace kvl::media_insights::engine
