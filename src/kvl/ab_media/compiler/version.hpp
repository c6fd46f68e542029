// One compute version of audience builder rooms as the front end plugs it
// in: its creation payload, stored compute and the three entry points, all
// over the shared compiler with the version's traits (`vN::AbMedia`, below,
// for every version).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kvl/ab_media/compiler/context.hpp"
#include "kvl/ab_media/compiler/create.hpp"
#include "kvl/ab_media/compiler/traits.hpp"
#include "kvl/ab_media/data_room/vud.hpp"
#include "kvl/media/records/consumer_requirements.hpp"
#include "kvl/proto/data_room.pb.hpp"

namespace kvl::ab_media::compiler {

template <unsigned N, const VersionTraits& Traits>
struct Version {
  using Create = CreateAbMediaOf<N>;
  using Compute = data_room::AbMediaComputeOf<N>;

  // The stored room {"v0": {features, consumes, compute: {"vN": ...}}}.
  // Throws kvl::error::CompileError.
  static data_room::AbMediaVud create_wrapper(Create&& payload) {
    return create_room<N>(Traits, std::move(payload));
  }

  // Throws kvl::error::CompileError.
  static ::data_room::DataRoom compile(const Compute& compute, const std::vector<std::string>& features,
                                       const media::records::ConsumerRequirements& consumes) {
    return compiler::compile(Traits, ComputeView::of(compute), features, consumes);
  }

  // The room of compile(), encoded length-delimited (without building each
  // participant's copy of its role's permissions, the steps the version
  // makes once copied whole), to be written out by the holder. Throws
  // kvl::error::CompileError.
  static room_encoding::EncodedRoom compile_serialized(const Compute& compute, const std::vector<std::string>& features,
                                                       const media::records::ConsumerRequirements& consumes) {
    return compiler::compile_encoded(Traits, ComputeView::of(compute), features, consumes);
  }
};

}  // namespace kvl::ab_media::compiler

// The compute versions of the shared compiler, one row each; their traits,
// the one place where they differ, are in versions.cpp.
// clang-format off
namespace kvl::ab_media::v0 { extern const compiler::VersionTraits kTraits; using AbMedia = compiler::Version<0, kTraits>; using CreateAbMediaV0 = AbMedia::Create; }
namespace kvl::ab_media::v1 { extern const compiler::VersionTraits kTraits; using AbMedia = compiler::Version<1, kTraits>; using CreateAbMediaV1 = AbMedia::Create; }
namespace kvl::ab_media::v2 { extern const compiler::VersionTraits kTraits; using AbMedia = compiler::Version<2, kTraits>; using CreateAbMediaV2 = AbMedia::Create; }
namespace kvl::ab_media::v3 { extern const compiler::VersionTraits kTraits; using AbMedia = compiler::Version<3, kTraits>; using CreateAbMediaV3 = AbMedia::Create; }
namespace kvl::ab_media::v4 { extern const compiler::VersionTraits kTraits; using AbMedia = compiler::Version<4, kTraits>; using CreateAbMediaV4 = AbMedia::Create; }
namespace kvl::ab_media::v5 { extern const compiler::VersionTraits kTraits; using AbMedia = compiler::Version<5, kTraits>; using CreateAbMediaV5 = AbMedia::Create; }
namespace kvl::ab_media::v6 { extern const compiler::VersionTraits kTraits; using AbMedia = compiler::Version<6, kTraits>; using CreateAbMediaV6 = AbMedia::Create; }
namespace kvl::ab_media::v7 { extern const compiler::VersionTraits kTraits; using AbMedia = compiler::Version<7, kTraits>; using CreateAbMediaV7 = AbMedia::Create; }
// clang-format on
