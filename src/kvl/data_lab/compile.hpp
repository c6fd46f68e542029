// The data-lab compiler: one stored compute, the data lab's feature names
// and the flags it provides become the publisher's data room. Every compute
// version goes through the same steps; what differs is its row of
// versions.hpp.
#pragma once

#include <string>
#include <unordered_set>

#include "kvl/data_lab/compiler/records.hpp"
#include "kvl/feature/requirements.hpp"
#include "kvl/proto/data_room.pb.hpp"

namespace kvl::data_lab {

// Compiles `compute` as compute version `version` (0 to 15). Throws
// kvl::error::CompileError (attestation specifications that do not decode).
data_room::DataRoom compile_compute(unsigned version, const compiler::DataLabComputeFields& compute,
                                    std::unordered_set<std::string> features,
                                    const feature::Requirements& provides);

}  // namespace kvl::data_lab
