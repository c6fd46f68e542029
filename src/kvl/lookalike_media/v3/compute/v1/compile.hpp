// Compute version 1 of a version-3 lookalike room: its compiler is the
// shared engine with the version-1 traits (engine/compiler.hpp).
#pragma once

#include "kvl/lookalike_media/v3/compute/engine/compiler.hpp"

namespace kvl::lookalike_media::v3::compute::v1 {

using LookalikeMediaVudComputeCompilerV1 = engine::ComputeCompiler<1>;
using StaticContentNode = engine::StaticContentNode;
using ContainerNode = engine::ContainerNode;

inline data_room::DataRoom compile_compute(const LookalikeMediaVudComputeV1& compute,
                                           const std::vector<std::string>& features,
                                           const feature::Requirements& requirements) {
  return engine::compile_compute<1>(compute, features, requirements);
}

}  // namespace kvl::lookalike_media::v3::compute::v1
