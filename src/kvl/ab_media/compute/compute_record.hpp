// The compute record of a stored audience builder room, one template for
// every compute version (0 to 7). The versions hold the same 17 fields with
// the same keys, types and defaults; they differ only in the version tag the
// stored room files them under, the compiler that reads them and the record
// name in reading errors ("struct AbMediaComputeV3"). That name is the
// version's whole traits; the version headers (v0/compute_record.hpp to
// v7/compute_record.hpp) name the instances.
//
// Written with all keys in declaration order, absent optional values as
// null. Read from an object (any key order, unknown keys skipped) or from an
// array of the values in order, in which the two rate-limit numbers may be
// left off at the end; only a missing key takes a default, null does not.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kvl/ab_media/v0/model_evaluation.hpp"
#include "kvl/format_types/format_types.hpp"
#include "kvl/json/json.hpp"
#include "kvl/lookalike_media/v0/enclave_specification.hpp"

namespace kvl::ab_media::compute {

template <class Traits>
struct AbMediaComputeRecord {
  std::string id;
  std::string name;
  std::string mainPublisherEmail;
  std::string mainAdvertiserEmail;
  std::vector<std::string> publisherEmails;
  std::vector<std::string> advertiserEmails;
  std::vector<std::string> observerEmails;
  std::vector<std::string> agencyEmails;
  std::optional<std::vector<std::string>> dataPartnerEmails;
  format_types::v0::FormatType matchingIdFormat = format_types::v0::FormatType::String;
  std::optional<format_types::v0::HashingAlgorithm> hashMatchingIdWith;
  std::optional<v0::ModelEvaluationConfig> modelEvaluation;
  std::string authenticationRootCertificatePem;
  lookalike_media::v0::EnclaveSpecificationV0 driverEnclaveSpecification;
  lookalike_media::v0::EnclaveSpecificationV0 pythonEnclaveSpecification;
  std::uint32_t rateLimitPublishDataWindowSeconds = 604800;  // seven days
  std::uint32_t rateLimitPublishDataNumPerWindow = 10;

  AbMediaComputeRecord() = default;

  // The record of another version with every field moved over unchanged
  // (one step of an upgrade).
  template <class OtherTraits>
  explicit AbMediaComputeRecord(AbMediaComputeRecord<OtherTraits>&& other)
      : id(std::move(other.id)),
        name(std::move(other.name)),
        mainPublisherEmail(std::move(other.mainPublisherEmail)),
        mainAdvertiserEmail(std::move(other.mainAdvertiserEmail)),
        publisherEmails(std::move(other.publisherEmails)),
        advertiserEmails(std::move(other.advertiserEmails)),
        observerEmails(std::move(other.observerEmails)),
        agencyEmails(std::move(other.agencyEmails)),
        dataPartnerEmails(std::move(other.dataPartnerEmails)),
        matchingIdFormat(other.matchingIdFormat),
        hashMatchingIdWith(other.hashMatchingIdWith),
        modelEvaluation(std::move(other.modelEvaluation)),
        authenticationRootCertificatePem(std::move(other.authenticationRootCertificatePem)),
        driverEnclaveSpecification(std::move(other.driverEnclaveSpecification)),
        pythonEnclaveSpecification(std::move(other.pythonEnclaveSpecification)),
        rateLimitPublishDataWindowSeconds(other.rateLimitPublishDataWindowSeconds),
        rateLimitPublishDataNumPerWindow(other.rateLimitPublishDataNumPerWindow) {}

  friend bool operator==(const AbMediaComputeRecord&, const AbMediaComputeRecord&) = default;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using R = AbMediaComputeRecord;
    return record<R>(Traits::name, field("id", &R::id), field("name", &R::name),
                     field("mainPublisherEmail", &R::mainPublisherEmail),
                     field("mainAdvertiserEmail", &R::mainAdvertiserEmail),
                     field("publisherEmails", &R::publisherEmails), field("advertiserEmails", &R::advertiserEmails),
                     field("observerEmails", &R::observerEmails), field("agencyEmails", &R::agencyEmails),
                     field("dataPartnerEmails", &R::dataPartnerEmails), field("matchingIdFormat", &R::matchingIdFormat),
                     field("hashMatchingIdWith", &R::hashMatchingIdWith), field("modelEvaluation", &R::modelEvaluation),
                     field("authenticationRootCertificatePem", &R::authenticationRootCertificatePem),
                     field("driverEnclaveSpecification", &R::driverEnclaveSpecification),
                     field("pythonEnclaveSpecification", &R::pythonEnclaveSpecification),
                     field("rateLimitPublishDataWindowSeconds", &R::rateLimitPublishDataWindowSeconds, defaulted),
                     field("rateLimitPublishDataNumPerWindow", &R::rateLimitPublishDataNumPerWindow, defaulted));
  }
};

}  // namespace kvl::ab_media::compute
