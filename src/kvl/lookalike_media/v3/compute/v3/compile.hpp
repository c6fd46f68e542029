// Compute version 3 of a version-3 lookalike room: its compiler is the
// shared engine with the version-3 resources (engine/compiler.hpp).
#pragma once

#include "kvl/lookalike_media/v3/compute/engine/compiler.hpp"

namespace kvl::lookalike_media::v3::compute::v3 {

using LookalikeMediaVudComputeCompilerV3 = engine::ComputeCompiler<3>;
using StaticContentNode = engine::StaticContentNode;
using ContainerNode = engine::ContainerNode;

inline data_room::DataRoom compile_compute(const LookalikeMediaVudComputeV3& compute,
                                           const std::vector<std::string>& features,
                                           const feature::Requirements& requirements) {
  return engine::compile_compute<3>(compute, features, requirements);
}

}  // namespace kvl::lookalike_media::v3::compute::v3
