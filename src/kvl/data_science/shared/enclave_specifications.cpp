#include "kvl/data_science/shared/enclave_specifications.hpp"

#include <utility>

#include "kvl/codec/base64.hpp"
#include "kvl/data_science/shared/errors.hpp"
#include "kvl/error/error.hpp"
#include "kvl/proto/attestation.pb.hpp"
#include "kvl/proto/codec.hpp"
#include "kvl/proto/decode_error.hpp"

namespace kvl::data_science::shared {

void add_enclave_specification_configuration_elements(EnclaveSpecification specification,
                                                      room_encoding::ElementSink elements,
                                                      EnclaveSpecificationContexts& contexts) {
  std::string bytes;
  try {
    bytes = codec::base64_decode(specification.attestationProtoBase64);
  } catch (const codec::Base64Error& e) {
    throw error::CompileError("Failed to decode base64 attestation spec '" + specification.id + "': " + e.display());
  }
  ::attestation::AttestationSpecification decoded;
  try {
    decoded = proto::decode_length_delimited<::attestation::AttestationSpecification>(bytes);
  } catch (const proto::DecodeError& e) {
    throw error::CompileError("Failed to decode attestation spec '" + specification.id + "': " + e.display());
  }
  elements.add_attestation_specification(specification.id, std::move(decoded));
  contexts.insert_or_assign(std::move(specification.id), EnclaveSpecificationContext{specification.workerProtocol});
}

const EnclaveSpecificationContext& find_enclave_specification(const std::string& id,
                                                              const EnclaveSpecificationContexts& contexts) {
  auto it = contexts.find(id);
  if (it == contexts.end()) throw no_enclave_specification_found(id);
  return it->second;
}

}  // namespace kvl::data_science::shared
