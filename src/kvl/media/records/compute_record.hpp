// The compute record of a stored media room (media insights and audience
// builder rooms), one template for every compute version of both families.
// The versions hold the same fields with the same keys, types and defaults;
// they differ only in the version tag the stored room files them under, in
// the compiler that reads them, in the record name of reading errors
// ("struct AbMediaComputeV3") and in one key: media insights versions 0 and
// 1 have no "dataPartnerEmails". The record's traits are these two facts
// (`Traits::name`, `Traits::has_data_partners`); each family's version
// traits name the instances.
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

#include "kvl/format_types/format_types.hpp"
#include "kvl/json/json.hpp"
#include "kvl/media/records/enclave_specification.hpp"
#include "kvl/media/records/model_evaluation.hpp"

namespace kvl::media::records {

template <class Traits>
struct ComputeRecord {
  std::string id;
  std::string name;
  std::string mainPublisherEmail;
  std::string mainAdvertiserEmail;
  std::vector<std::string> publisherEmails;
  std::vector<std::string> advertiserEmails;
  std::vector<std::string> observerEmails;
  std::vector<std::string> agencyEmails;
  // Only versions with Traits::has_data_partners read and write it; in the
  // others it stays absent.
  std::optional<std::vector<std::string>> dataPartnerEmails;
  format_types::v0::FormatType matchingIdFormat = format_types::v0::FormatType::String;
  std::optional<format_types::v0::HashingAlgorithm> hashMatchingIdWith;
  std::optional<ModelEvaluationConfig> modelEvaluation;
  std::string authenticationRootCertificatePem;
  EnclaveSpecificationV0 driverEnclaveSpecification;
  EnclaveSpecificationV0 pythonEnclaveSpecification;
  std::uint32_t rateLimitPublishDataWindowSeconds = 604800;  // seven days
  std::uint32_t rateLimitPublishDataNumPerWindow = 10;

  ComputeRecord() = default;

  // The record of another version with every field carried over (the step
  // of an upgrade). A version without data partners leaves them absent.
  template <class OtherTraits>
  explicit ComputeRecord(ComputeRecord<OtherTraits>&& other)
      : id(std::move(other.id)),
        name(std::move(other.name)),
        mainPublisherEmail(std::move(other.mainPublisherEmail)),
        mainAdvertiserEmail(std::move(other.mainAdvertiserEmail)),
        publisherEmails(std::move(other.publisherEmails)),
        advertiserEmails(std::move(other.advertiserEmails)),
        observerEmails(std::move(other.observerEmails)),
        agencyEmails(std::move(other.agencyEmails)),
        dataPartnerEmails(Traits::has_data_partners && OtherTraits::has_data_partners
                              ? std::move(other.dataPartnerEmails)
                              : std::nullopt),
        matchingIdFormat(other.matchingIdFormat),
        hashMatchingIdWith(other.hashMatchingIdWith),
        modelEvaluation(std::move(other.modelEvaluation)),
        authenticationRootCertificatePem(std::move(other.authenticationRootCertificatePem)),
        driverEnclaveSpecification(std::move(other.driverEnclaveSpecification)),
        pythonEnclaveSpecification(std::move(other.pythonEnclaveSpecification)),
        rateLimitPublishDataWindowSeconds(other.rateLimitPublishDataWindowSeconds),
        rateLimitPublishDataNumPerWindow(other.rateLimitPublishDataNumPerWindow) {}

  // The record made from a creation payload of either family (any record
  // with the same member names): its texts, lists and records moved over,
  // the two rate limits, absent in the payload, defaulting to seven days
  // and 10.
  template <class Payload>
  static ComputeRecord from_payload(Payload&& p) {
    ComputeRecord c;
    c.id = std::move(p.id);
    c.name = std::move(p.name);
    c.mainPublisherEmail = std::move(p.mainPublisherEmail);
    c.mainAdvertiserEmail = std::move(p.mainAdvertiserEmail);
    c.publisherEmails = std::move(p.publisherEmails);
    c.advertiserEmails = std::move(p.advertiserEmails);
    c.observerEmails = std::move(p.observerEmails);
    c.agencyEmails = std::move(p.agencyEmails);
    if constexpr (Traits::has_data_partners) c.dataPartnerEmails = std::move(p.dataPartnerEmails);
    c.matchingIdFormat = p.matchingIdFormat;
    c.hashMatchingIdWith = p.hashMatchingIdWith;
    c.modelEvaluation = std::move(p.modelEvaluation);
    c.authenticationRootCertificatePem = std::move(p.authenticationRootCertificatePem);
    c.driverEnclaveSpecification = std::move(p.driverEnclaveSpecification);
    c.pythonEnclaveSpecification = std::move(p.pythonEnclaveSpecification);
    c.rateLimitPublishDataWindowSeconds = p.rateLimitPublishDataWindowSeconds.value_or(604800);
    c.rateLimitPublishDataNumPerWindow = p.rateLimitPublishDataNumPerWindow.value_or(10);
    return c;
  }

  friend bool operator==(const ComputeRecord&, const ComputeRecord&) = default;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using R = ComputeRecord;
    // Every field in its written order; "dataPartnerEmails" only where the
    // version has it.
    constexpr auto fields = [](auto... data_partners) {
      return record<R>(Traits::name, field("id", &R::id), field("name", &R::name),
                       field("mainPublisherEmail", &R::mainPublisherEmail),
                       field("mainAdvertiserEmail", &R::mainAdvertiserEmail),
                       field("publisherEmails", &R::publisherEmails), field("advertiserEmails", &R::advertiserEmails),
                       field("observerEmails", &R::observerEmails), field("agencyEmails", &R::agencyEmails),
                       data_partners..., field("matchingIdFormat", &R::matchingIdFormat),
                       field("hashMatchingIdWith", &R::hashMatchingIdWith),
                       field("modelEvaluation", &R::modelEvaluation),
                       field("authenticationRootCertificatePem", &R::authenticationRootCertificatePem),
                       field("driverEnclaveSpecification", &R::driverEnclaveSpecification),
                       field("pythonEnclaveSpecification", &R::pythonEnclaveSpecification),
                       field("rateLimitPublishDataWindowSeconds", &R::rateLimitPublishDataWindowSeconds, defaulted),
                       field("rateLimitPublishDataNumPerWindow", &R::rateLimitPublishDataNumPerWindow, defaulted));
    };
    if constexpr (Traits::has_data_partners) {
      return fields(field("dataPartnerEmails", &R::dataPartnerEmails));
    } else {
      return fields();
    }
  }
};

}  // namespace kvl::media::records
