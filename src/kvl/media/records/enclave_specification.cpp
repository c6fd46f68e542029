#include "kvl/media/records/enclave_specification.hpp"

#include <utility>

#include "kvl/codec/base64.hpp"
#include "kvl/error/error.hpp"
#include "kvl/proto/codec.hpp"
#include "kvl/proto/decode_error.hpp"

namespace kvl::media::records {

::attestation::AttestationSpecification EnclaveSpecificationV0::decode_attestation() const {
  std::string bytes;
  try {
    bytes = codec::base64_decode(attestationProtoBase64);
  } catch (const codec::Base64Error& e) {
    throw error::CompileError("Failed to decode attestation specification: " + e.display());
  }
  try {
    return proto::decode_length_delimited<::attestation::AttestationSpecification>(bytes);
  } catch (const proto::DecodeError& e) {
    throw error::CompileError(e);
  }
}

::data_room::ConfigurationElement EnclaveSpecificationV0::attestation_element() const {
  ::data_room::ConfigurationElement element;
  element.element.set_AttestationSpecification(decode_attestation());
  element.id = id;
  return element;
}

void EnclaveSpecificationV0::add_attestation_element(std::vector<::data_room::ConfigurationElement>& elements) const {
  elements.push_back(attestation_element());
}

::data_room::ComputeNodeProtocol EnclaveSpecificationV0::protocol() const {
  ::data_room::ComputeNodeProtocol protocol;
  protocol.version = workerProtocol;
  return protocol;
}

}  // namespace kvl::media::records

// The JSON reading and writing steps of the records declared in enclave_specification.hpp,
// made once here for every file that reads or writes them.
KVL_JSON_STEPS_HERE(kvl::media::records::EnclaveSpecificationV0);
