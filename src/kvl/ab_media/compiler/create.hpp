// The creation payload of audience builder rooms of compute versions 6 and 7
// (one template; `CreateAbMediaV6` / `CreateAbMediaV7` name its instances)
// and the creation steps they share: the feature list, the consumer
// requirements and the compute record made from the payload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kvl/ab_media/compiler/config_file.hpp"
#include "kvl/ab_media/compiler/traits.hpp"
#include "kvl/ab_media/data_room/vud.hpp"
#include "kvl/media/records/compute_record.hpp"
#include "kvl/format_types/format_types.hpp"
#include "kvl/json/json.hpp"
#include "kvl/media/records/enclave_specification.hpp"
#include "kvl/media/records/consumer_requirements.hpp"
#include "kvl/versioned/range.hpp"

namespace kvl::ab_media::compiler {

// 27 keys; the ten switches reach the stored room only as feature names.
template <class Traits>
struct CreateAbMediaRecord {
  std::string id;
  std::string name;
  std::string mainPublisherEmail;
  std::string mainAdvertiserEmail;
  std::vector<std::string> publisherEmails;
  std::vector<std::string> advertiserEmails;
  std::vector<std::string> observerEmails;
  std::vector<std::string> agencyEmails;
  std::optional<std::vector<std::string>> dataPartnerEmails;
  bool enableDebugMode = false;
  bool enableInsights = false;
  bool enableLookalikeAudiences = false;
  bool enableRemarketing = false;
  bool enableDataPartner = false;
  bool enableHideAbsoluteValuesFromInsights = false;
  bool enableRuleBasedAudiences = false;
  bool enableDropInvalidRows = true;  // a missing key means on
  std::optional<media::records::ModelEvaluationConfig> modelEvaluation;
  std::optional<bool> enableRateLimitingOnPublishDataset;  // absent means on
  std::optional<std::uint32_t> rateLimitPublishDataWindowSeconds;
  std::optional<std::uint32_t> rateLimitPublishDataNumPerWindow;
  std::optional<bool> enableAdvertiserAudienceDownload;  // absent means off
  std::string authenticationRootCertificatePem;
  media::records::EnclaveSpecificationV0 driverEnclaveSpecification;
  media::records::EnclaveSpecificationV0 pythonEnclaveSpecification;
  format_types::v0::FormatType matchingIdFormat = format_types::v0::FormatType::String;
  std::optional<format_types::v0::HashingAlgorithm> hashMatchingIdWith;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using R = CreateAbMediaRecord;
    // Every key in declaration order; "enableDropInvalidRows" only where the
    // version has it (27 keys, else 26).
    constexpr auto fields = [](auto... drop_invalid_rows) {
      return record<R>(
          Traits::name, field("id", &R::id), field("name", &R::name),
          field("mainPublisherEmail", &R::mainPublisherEmail), field("mainAdvertiserEmail", &R::mainAdvertiserEmail),
          field("publisherEmails", &R::publisherEmails), field("advertiserEmails", &R::advertiserEmails),
          field("observerEmails", &R::observerEmails), field("agencyEmails", &R::agencyEmails),
          field("dataPartnerEmails", &R::dataPartnerEmails), field("enableDebugMode", &R::enableDebugMode),
          field("enableInsights", &R::enableInsights),
          field("enableLookalikeAudiences", &R::enableLookalikeAudiences),
          field("enableRemarketing", &R::enableRemarketing), field("enableDataPartner", &R::enableDataPartner),
          field("enableHideAbsoluteValuesFromInsights", &R::enableHideAbsoluteValuesFromInsights),
          field("enableRuleBasedAudiences", &R::enableRuleBasedAudiences), drop_invalid_rows...,
          field("modelEvaluation", &R::modelEvaluation, defaulted),
          field("enableRateLimitingOnPublishDataset", &R::enableRateLimitingOnPublishDataset),
          field("rateLimitPublishDataWindowSeconds", &R::rateLimitPublishDataWindowSeconds),
          field("rateLimitPublishDataNumPerWindow", &R::rateLimitPublishDataNumPerWindow),
          field("enableAdvertiserAudienceDownload", &R::enableAdvertiserAudienceDownload),
          field("authenticationRootCertificatePem", &R::authenticationRootCertificatePem),
          field("driverEnclaveSpecification", &R::driverEnclaveSpecification),
          field("pythonEnclaveSpecification", &R::pythonEnclaveSpecification),
          field("matchingIdFormat", &R::matchingIdFormat), field("hashMatchingIdWith", &R::hashMatchingIdWith));
    };
    if constexpr (Traits::has_drop_invalid_rows) {
      return fields(field("enableDropInvalidRows", &R::enableDropInvalidRows, defaulted));
    } else {
      return fields();
    }
  }
};

template <unsigned N>
struct CreateFacts {
  static constexpr const char* name = versioned::Name<"CreateAbMediaV", N>::value;
  // Versions 0 and 1 have no "enableDropInvalidRows" key (26 keys).
  static constexpr bool has_drop_invalid_rows = N >= 2;
};
// The creation payload of version N.
template <unsigned N>
using CreateAbMediaOf = CreateAbMediaRecord<CreateFacts<N>>;

// What creation decides from the switches, the same for every version.
struct CreationSwitches {
  bool debug_mode, insights, lookalike_audiences, remarketing, data_partner, hide_absolute_audience_sizes,
      rule_based_audiences, drop_invalid_rows, model_evaluation;
  std::optional<bool> rate_limiting_on_publish_dataset;
  std::optional<bool> advertiser_audience_download;
  format_types::v0::FormatType matching_id_format;
  std::optional<format_types::v0::HashingAlgorithm> hash_matching_id_with;
};

// The room's feature names, in their fixed order: the version's leading
// candidates (traits.feature_candidates) whose switch is on.
std::vector<std::string> creation_features(const CreationSwitches& switches, const VersionTraits& traits);
// What a data lab must offer to feed the room; the optional flag
// "DROP_INVALID_ROWS" only where the payload has the switch. Throws
// kvl::error::CompileError.
media::records::ConsumerRequirements creation_requirements(const CreationSwitches& switches, bool drop_invalid_rows);

template <class T>
CreationSwitches switches_of(const CreateAbMediaRecord<T>& r) {
  return {r.enableDebugMode,
          r.enableInsights,
          r.enableLookalikeAudiences,
          r.enableRemarketing,
          r.enableDataPartner,
          r.enableHideAbsoluteValuesFromInsights,
          r.enableRuleBasedAudiences,
          r.enableDropInvalidRows,
          r.modelEvaluation.has_value(),
          r.enableRateLimitingOnPublishDataset,
          r.enableAdvertiserAudienceDownload,
          r.matchingIdFormat,
          r.hashMatchingIdWith};
}

// The stored room {"v0": {features, consumes, compute: {"vN": ...}}} made
// from a payload of version N. Throws kvl::error::CompileError.
template <unsigned N>
data_room::AbMediaVud create_room(const VersionTraits& traits, CreateAbMediaOf<N>&& payload) {
  const CreationSwitches switches = switches_of(payload);
  data_room::AbMediaVudInner inner;
  inner.features = creation_features(switches, traits);
  inner.consumes = creation_requirements(switches, CreateFacts<N>::has_drop_invalid_rows);
  inner.compute = data_room::AbMediaComputeOrUnknown(data_room::AbMediaCompute(
      std::in_place_index<N>, data_room::AbMediaComputeOf<N>::from_payload(std::move(payload))));
  return data_room::AbMediaVud(std::move(inner));
}

}  // namespace kvl::ab_media::compiler
