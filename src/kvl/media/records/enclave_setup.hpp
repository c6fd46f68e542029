// The room's authentication root certificate, its two enclave
// specifications and its matching-id format and hashing: members of every
// media room's compute record, creation payload and flat lookalike room, and
// the last five keys of the last two, in this order. Those records derive
// from it.
#pragma once

#include <optional>
#include <string>
#include <tuple>

#include "kvl/format_types/format_types.hpp"
#include "kvl/json/json.hpp"
#include "kvl/media/records/enclave_specification.hpp"

namespace kvl::media::records {

struct EnclaveSetup {
  std::string authenticationRootCertificatePem;
  EnclaveSpecificationV0 driverEnclaveSpecification;
  EnclaveSpecificationV0 pythonEnclaveSpecification;
  format_types::v0::FormatType matchingIdFormat = format_types::v0::FormatType::String;
  std::optional<format_types::v0::HashingAlgorithm> hashMatchingIdWith;

  friend bool operator==(const EnclaveSetup&, const EnclaveSetup&) = default;

  // The five keys, as the last fields of the record R that derives from it.
  template <class R>
  static constexpr auto fields() {
    using namespace kvl::json;
    return std::tuple(field("authenticationRootCertificatePem", &R::authenticationRootCertificatePem),
                      field("driverEnclaveSpecification", &R::driverEnclaveSpecification),
                      field("pythonEnclaveSpecification", &R::pythonEnclaveSpecification),
                      field("matchingIdFormat", &R::matchingIdFormat),
                      field("hashMatchingIdWith", &R::hashMatchingIdWith));
  }
};

}  // namespace kvl::media::records
