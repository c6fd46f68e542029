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
#include "kvl/room_encoding/room_encoding.hpp"

namespace kvl::data_lab {

// Compiles `compute` as compute version `version` (0 to 15). Throws
// kvl::error::CompileError (attestation specifications that do not decode).
data_room::DataRoom compile_compute(unsigned version, const compiler::DataLabComputeFields& compute,
                                    std::unordered_set<std::string> features,
                                    const feature::Requirements& provides);

// The same room encoded length-delimited, to be written out by the holder:
// the elements written through the room writer's element stream, what
// every data lab of the version with the same switches has made once per
// process and added whole. Throws as compile_compute.
room_encoding::EncodedRoom compile_compute_encoded(unsigned version, const compiler::DataLabComputeFields& compute,
                                                   std::unordered_set<std::string> features,
                                                   const feature::Requirements& provides);

}  // namespace kvl::data_lab
