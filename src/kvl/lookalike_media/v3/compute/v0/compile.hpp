// Compute version 0 of a version-3 lookalike room: its compiler is the
// shared engine with the version-0 traits (engine/compiler.hpp).
#pragma once

#include "kvl/lookalike_media/v3/compute/engine/compiler.hpp"

namespace kvl::lookalike_media::v3::compute::v0 {

using LookalikeMediaVudComputeCompilerV0 = engine::ComputeCompiler<0>;
using StaticContentNode = engine::StaticContentNode;
using ContainerNode = engine::ContainerNode;

inline data_room::DataRoom compile_compute(const LookalikeMediaVudComputeV0& compute,
                                           const std::vector<std::string>& features,
                                           const feature::Requirements& requirements) {
  return engine::compile_compute<0>(compute, features, requirements);
}

}  // namespace kvl::lookalike_media::v3::compute::v0
