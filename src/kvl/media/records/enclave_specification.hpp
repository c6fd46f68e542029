// The enclave-specification record of every media family (media insights,
// lookalike media and audience builder rooms): one enclave image on which a
// room's compute nodes run. Each creation input and stored compute of these
// families holds two of them, "driverEnclaveSpecification" and
// "pythonEnclaveSpecification".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kvl/json/json.hpp"
#include "kvl/proto/attestation.pb.hpp"
#include "kvl/proto/data_room.pb.hpp"

namespace kvl::media::records {

struct EnclaveSpecificationV0 {
  // The name under which the room refers to the enclave: the id of the
  // attestation element and of every branch node that runs in it.
  std::string id;
  // Standard Base64 of a length-delimited attestation::AttestationSpecification;
  // read as a plain text, decoded only by the compilers.
  std::string attestationProtoBase64;
  // The version of the worker protocol that the enclave's nodes speak.
  std::uint32_t workerProtocol = 0;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<EnclaveSpecificationV0>("EnclaveSpecificationV0", field("id", &EnclaveSpecificationV0::id),
                                          field("attestationProtoBase64", &EnclaveSpecificationV0::attestationProtoBase64),
                                          field("workerProtocol", &EnclaveSpecificationV0::workerProtocol));
  }
  friend bool operator==(const EnclaveSpecificationV0&, const EnclaveSpecificationV0&) = default;

  // Decodes "attestationProtoBase64". Throws kvl::error::CompileError:
  // "Failed to decode attestation specification: " + the Base64 decoder's
  // text, or the protobuf decode error's text ("failed to decode Protobuf
  // message: ...").
  ::attestation::AttestationSpecification decode_attestation() const;

  // The configuration element that carries the decoded specification under
  // the record's id. Throws as decode_attestation().
  ::data_room::ConfigurationElement attestation_element() const;

  // Appends attestation_element() to the list.
  void add_attestation_element(std::vector<::data_room::ConfigurationElement>& elements) const;

  // The protocol of the nodes that run in this enclave.
  ::data_room::ComputeNodeProtocol protocol() const;
};

}  // namespace kvl::media::records

// Read and written by the steps made in enclave_specification.cpp.
KVL_JSON_STEPS_ELSEWHERE(kvl::media::records::EnclaveSpecificationV0);
