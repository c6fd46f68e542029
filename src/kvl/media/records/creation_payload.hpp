// The creation payload of the media families (media insights, lookalike
// media and audience builder rooms), one template for every version of the
// three. Every payload starts with the room's id, name and participants
// (eight keys) and ends with its certificate, its two enclave
// specifications and its matching-id format and hashing (five keys); in
// between are the family's own keys: its switches, the data partners, the
// model evaluation and the publication rate limits, under the names the
// family gives them, in its order.
//
// The members are one per concept of any family (`CreationFields`, which
// every version's payload is, so that creation reads it without knowing the
// version); a family's key table (`Keys::fields<R>()`, a tuple of
// json::field over the members) reads the keys of its version, and the
// members it does not name keep their defaults. `Keys::name` is the record
// name of reading errors. The switches reach the stored room only as feature
// names; the rest fills the compute record (ComputeRecord::from_payload).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kvl/json/json.hpp"
#include "kvl/media/records/enclave_setup.hpp"
#include "kvl/media/records/model_evaluation.hpp"
#include "kvl/media/records/participants.hpp"

namespace kvl::media::records {

// A key of a key table from version `First` on: a one-field tuple, or none
// for an earlier version.
template <unsigned Version, unsigned First, class Field>
constexpr auto only_from(Field f) {
  if constexpr (Version >= First)
    return std::tuple<Field>(f);
  else
    return std::tuple<>();
}

// The members of every family's creation payload.
struct CreationFields : RoomParticipants, EnclaveSetup {
  // --- the family's keys ---
  std::optional<std::vector<std::string>> dataPartnerEmails;
  bool enableDebugMode = false;
  bool enableInsights = false;
  bool enableLookalike = false;     // audience builder: "enableLookalikeAudiences"
  bool enableRetargeting = false;   // audience builder: "enableRemarketing"
  bool enableDataPartner = false;
  bool hideAbsoluteValues = false;  // "hideAbsoluteValuesFromInsights", "enableHideAbsoluteValuesFromInsights"
  bool enableExclusionTargeting = false;
  bool enableRuleBasedAudiences = false;
  bool enableDropInvalidRows = true;  // a missing key means on
  bool enableAuditLogRetrieval = false;
  bool enableDevComputations = false;
  std::optional<ModelEvaluationConfig> modelEvaluation;
  std::optional<bool> enableRateLimitingOnPublishDataset;  // absent means on
  std::optional<std::uint32_t> rateLimitPublishDataWindowSeconds;
  std::optional<std::uint32_t> rateLimitPublishDataNumPerWindow;
  std::optional<bool> enableAdvertiserAudienceDownload;  // what absent means is the version's
};

template <class Keys>
struct CreationPayload : CreationFields {
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using R = CreationPayload;
    return std::apply([](auto... fields) { return record<R>(Keys::name, fields...); },
                      std::tuple_cat(RoomParticipants::fields<R>(), Keys::template fields<R>(),
                                     EnclaveSetup::fields<R>()));
  }
};

}  // namespace kvl::media::records
