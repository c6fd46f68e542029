// One compute version of "v3" lookalike rooms as the front end plugs it in:
// its creation payload, stored compute and the three entry points, all over
// the one compiler with the version's traits (versions.cpp).
#pragma once

#include <string>
#include <utility>

#include "kvl/feature/requirements.hpp"
#include "kvl/lookalike_media/engine/context.hpp"
#include "kvl/lookalike_media/engine/create.hpp"
#include "kvl/lookalike_media/data_room/vud.hpp"
#include "kvl/proto/data_room.pb.hpp"

namespace kvl::lookalike_media::engine {

template <unsigned N>
struct Version {
  using Create = CreateLookalikeOf<N>;
  using Compute = data_room::LookalikeComputeOf<N>;

  // The stored room {"v3": {features, consumes, compute: {"vN": ...}}}.
  static data_room::LookalikeMediaDataRoom create_wrapper(Create&& payload) {
    return engine::create_room<N>(version_traits(N), std::move(payload));
  }

  // The room's consumed-dataset requirements play no part in its compile.
  // Throws kvl::error::CompileError.
  static ::data_room::DataRoom compile(const Compute& compute, const Features& features,
                                       const feature::Requirements&) {
    return engine::compile(version_traits(N), ComputeView::of(compute), features);
  }
  static room_encoding::EncodedRoom compile_serialized(const Compute& compute, const Features& features,
                                                       const feature::Requirements&) {
    return engine::compile_serialized(version_traits(N), ComputeView::of(compute), features);
  }
};

}  // namespace kvl::lookalike_media::engine
