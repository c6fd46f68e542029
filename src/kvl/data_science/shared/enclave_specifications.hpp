// Attestation elements of a room's enclave specifications.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "kvl/data_science/shared/records.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/room_encoding/room_encoding.hpp"

namespace kvl::data_science::shared {

// Specification id to what node compilers read of it.
using EnclaveSpecificationContexts = std::unordered_map<std::string, EnclaveSpecificationContext>;

// Decodes the specification's attestation message, puts the element that
// holds it into `elements` (a list, or a sink writing into a stream) (id = the specification's id) and records its worker protocol,
// replacing an earlier entry of the same id. Throws CompileError; on failure
// neither the list nor the map changes.
void add_enclave_specification_configuration_elements(EnclaveSpecification specification,
                                                      room_encoding::ElementSink elements,
                                                      EnclaveSpecificationContexts& contexts);

// The recorded specification; throws CompileError
// "No enclave specification found for '<id>'".
const EnclaveSpecificationContext& find_enclave_specification(const std::string& id,
                                                              const EnclaveSpecificationContexts& contexts);

}  // namespace kvl::data_science::shared
