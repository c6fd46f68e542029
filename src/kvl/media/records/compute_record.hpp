// The compute record of a stored media room (media insights, lookalike
// media and audience builder rooms), one template for every compute version
// of the three families. The versions hold the same fields with the same
// keys, types and defaults; they differ only in the version tag the stored
// room files them under, in the compiler that reads them, in the record
// name of reading errors ("struct AbMediaComputeV3") and in a few keys, the
// record's facts:
//   - `Traits::name`, the record name;
//   - `Traits::has_data_partners`: "dataPartnerEmails" after "agencyEmails"
//     (media insights from version 2, every audience builder version);
//   - `Traits::has_debug_switch`: "enableDebugMode" in that place (lookalike
//     computes from version 1; absent: no);
//   - `Traits::has_model_evaluation`: "modelEvaluation" (every version but
//     lookalike compute version 0; absent: yes).
// Each family's version traits name the instances.
//
// Written with all keys in declaration order, absent optional values as
// null. Read from an object (any key order, unknown keys skipped) or from an
// array of the values in order, in which the two rate-limit numbers may be
// left off at the end; only a missing key takes a default, null does not.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "kvl/format_types/format_types.hpp"
#include "kvl/json/json.hpp"
#include "kvl/media/records/creation_payload.hpp"
#include "kvl/media/records/enclave_setup.hpp"
#include "kvl/media/records/model_evaluation.hpp"
#include "kvl/media/records/participants.hpp"

namespace kvl::media::records {

// The members of every version's record; a version reads and writes those
// its facts give it, and the others keep their defaults.
struct ComputeFields : RoomParticipants, EnclaveSetup {
  // Only versions with Traits::has_data_partners read and write it; in the
  // others it stays absent.
  std::optional<std::vector<std::string>> dataPartnerEmails;
  // Only versions with the debug switch read and write it.
  bool enableDebugMode = false;
  // Left absent by the versions without it.
  std::optional<ModelEvaluationConfig> modelEvaluation;
  std::uint32_t rateLimitPublishDataWindowSeconds = 604800;  // seven days
  std::uint32_t rateLimitPublishDataNumPerWindow = 10;

  friend bool operator==(const ComputeFields&, const ComputeFields&) = default;
};

template <class Traits>
struct ComputeRecord : ComputeFields {
  static constexpr bool kDataPartners = Traits::has_data_partners;
  static constexpr bool kDebugSwitch = [] {
    if constexpr (requires { Traits::has_debug_switch; }) return Traits::has_debug_switch;
    return false;
  }();
  static constexpr bool kModelEvaluation = [] {
    if constexpr (requires { Traits::has_model_evaluation; }) return Traits::has_model_evaluation;
    return true;
  }();
  static_assert(!(kDataPartners && kDebugSwitch), "one key after \"agencyEmails\"");

  ComputeRecord() = default;

  // The record of another version with every member carried over (the step
  // of an upgrade); the data partners only where both versions have them.
  template <class OtherTraits>
  explicit ComputeRecord(ComputeRecord<OtherTraits>&& other) : ComputeFields(std::move(other)) {
    if constexpr (!(kDataPartners && ComputeRecord<OtherTraits>::kDataPartners)) dataPartnerEmails.reset();
  }

  // The record made from a creation payload of any media family
  // (media::records::CreationPayload): its texts, lists and records moved
  // over, the two rate limits, absent in the payload, defaulting to seven
  // days and 10.
  static ComputeRecord from_payload(CreationFields&& p) {
    ComputeRecord c;
    static_cast<RoomParticipants&>(c) = std::move(static_cast<RoomParticipants&>(p));
    static_cast<EnclaveSetup&>(c) = std::move(static_cast<EnclaveSetup&>(p));
    if constexpr (kDataPartners) c.dataPartnerEmails = std::move(p.dataPartnerEmails);
    if constexpr (kDebugSwitch) c.enableDebugMode = p.enableDebugMode;
    if constexpr (kModelEvaluation) c.modelEvaluation = std::move(p.modelEvaluation);
    c.rateLimitPublishDataWindowSeconds = p.rateLimitPublishDataWindowSeconds.value_or(604800);
    c.rateLimitPublishDataNumPerWindow = p.rateLimitPublishDataNumPerWindow.value_or(10);
    return c;
  }

  friend bool operator==(const ComputeRecord&, const ComputeRecord&) = default;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using R = ComputeRecord;
    // Every field in its written order, the version's own keys only where
    // it has them.
    const auto only = []<bool Has>(std::bool_constant<Has>, auto field) {
      if constexpr (Has)
        return std::tuple(field);
      else
        return std::tuple();
    };
    return std::apply(
        [](auto... fields) { return record<R>(Traits::name, fields...); },
        std::tuple_cat(
            RoomParticipants::fields<R>(),
            only(std::bool_constant<kDataPartners>(), field("dataPartnerEmails", &R::dataPartnerEmails)),
            only(std::bool_constant<kDebugSwitch>(), field("enableDebugMode", &R::enableDebugMode)),
            std::tuple(field("matchingIdFormat", &R::matchingIdFormat),
                       field("hashMatchingIdWith", &R::hashMatchingIdWith)),
            only(std::bool_constant<kModelEvaluation>(), field("modelEvaluation", &R::modelEvaluation)),
            std::tuple(field("authenticationRootCertificatePem", &R::authenticationRootCertificatePem),
                       field("driverEnclaveSpecification", &R::driverEnclaveSpecification),
                       field("pythonEnclaveSpecification", &R::pythonEnclaveSpecification),
                       field("rateLimitPublishDataWindowSeconds", &R::rateLimitPublishDataWindowSeconds, defaulted),
                       field("rateLimitPublishDataNumPerWindow", &R::rateLimitPublishDataNumPerWindow, defaulted))));
  }
};

}  // namespace kvl::media::records
