// Compute version 2 of a version-3 lookalike room: its compiler is the
// shared engine with the version-2 resources (engine/compiler.hpp).
#pragma once

#include "kvl/lookalike_media/v3/compute/engine/compiler.hpp"

namespace kvl::lookalike_media::v3::compute::v2 {

using LookalikeMediaVudComputeCompilerV2 = engine::ComputeCompiler<2>;
using StaticContentNode = engine::StaticContentNode;
using ContainerNode = engine::ContainerNode;

inline data_room::DataRoom compile_compute(const LookalikeMediaVudComputeV2& compute,
                                           const std::vector<std::string>& features,
                                           const feature::Requirements& requirements) {
  return engine::compile_compute<2>(compute, features, requirements);
}

}  // namespace kvl::lookalike_media::v3::compute::v2
