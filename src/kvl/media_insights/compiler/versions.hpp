// Creation and compile of media insights rooms of compute versions 0, 3, 4
// and 5, under the names of their versions. They share one implementation
// (create.cpp, builders.cpp, graph.cpp); their differences are the rows of
// traits.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kvl/format_types/format_types.hpp"
#include "kvl/json/json.hpp"
#include "kvl/media/records/enclave_specification.hpp"
#include "kvl/media/records/consumer_requirements.hpp"
#include "kvl/media_insights/compiler/context.hpp"
#include "kvl/media_insights/data_room/vud.hpp"
#include "kvl/media/records/model_evaluation.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/validation_config/validation_config.hpp"

namespace kvl::media_insights::compiler {

// A record field of the versions from `First` on: a one-element tuple, or
// none for an earlier version.
template <unsigned Version, unsigned First, class Field>
constexpr auto only_from(Field f) {
  if constexpr (Version >= First)
    return std::tuple<Field>(f);
  else
    return std::tuple<>();
}

// The creation payload of every built version. The members are those of the
// latest payload; a version reads and names in its array form only the
// fields it has (`Traits::version`): "hideAbsoluteValuesFromInsights" from
// version 1, "dataPartnerEmails", "enableDataPartner" and
// "enableAdvertiserAudienceDownload" from version 2, "enableExclusionTargeting"
// from version 3; the others keep their defaults. The record name in
// reading errors is `Traits::name`. The payload's switches become the room's
// features; the rest fills the compute record.
template <class Traits>
struct CreateMediaInsightsPayload {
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
  bool enableLookalike = false;
  bool enableRetargeting = false;
  bool enableDataPartner = false;
  bool hideAbsoluteValuesFromInsights = false;
  bool enableExclusionTargeting = false;
  std::optional<media::records::ModelEvaluationConfig> modelEvaluation;
  std::optional<bool> enableRateLimitingOnPublishDataset;  // absent: on
  std::optional<std::uint32_t> rateLimitPublishDataWindowSeconds;
  std::optional<std::uint32_t> rateLimitPublishDataNumPerWindow;
  std::optional<bool> enableAdvertiserAudienceDownload;  // absent: off
  std::string authenticationRootCertificatePem;
  media::records::EnclaveSpecificationV0 driverEnclaveSpecification;
  media::records::EnclaveSpecificationV0 pythonEnclaveSpecification;
  format_types::v0::FormatType matchingIdFormat = format_types::v0::FormatType::String;
  std::optional<format_types::v0::HashingAlgorithm> hashMatchingIdWith;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using R = CreateMediaInsightsPayload;
    constexpr unsigned v = Traits::version;
    return std::apply([](auto... fields) { return record<R>(Traits::name, fields...); },
                      std::tuple_cat(
                          std::tuple(field("id", &R::id), field("name", &R::name),
                                     field("mainPublisherEmail", &R::mainPublisherEmail),
                                     field("mainAdvertiserEmail", &R::mainAdvertiserEmail),
                                     field("publisherEmails", &R::publisherEmails),
                                     field("advertiserEmails", &R::advertiserEmails),
                                     field("observerEmails", &R::observerEmails),
                                     field("agencyEmails", &R::agencyEmails)),
                          only_from<v, 2>(field("dataPartnerEmails", &R::dataPartnerEmails)),
                          std::tuple(field("enableDebugMode", &R::enableDebugMode),
                                     field("enableInsights", &R::enableInsights),
                                     field("enableLookalike", &R::enableLookalike),
                                     field("enableRetargeting", &R::enableRetargeting)),
                          only_from<v, 2>(field("enableDataPartner", &R::enableDataPartner)),
                          only_from<v, 1>(field("hideAbsoluteValuesFromInsights", &R::hideAbsoluteValuesFromInsights)),
                          only_from<v, 3>(field("enableExclusionTargeting", &R::enableExclusionTargeting)),
                          std::tuple(field("modelEvaluation", &R::modelEvaluation),
                                     field("enableRateLimitingOnPublishDataset", &R::enableRateLimitingOnPublishDataset),
                                     field("rateLimitPublishDataWindowSeconds", &R::rateLimitPublishDataWindowSeconds),
                                     field("rateLimitPublishDataNumPerWindow", &R::rateLimitPublishDataNumPerWindow)),
                          only_from<v, 2>(field("enableAdvertiserAudienceDownload", &R::enableAdvertiserAudienceDownload)),
                          std::tuple(field("authenticationRootCertificatePem", &R::authenticationRootCertificatePem),
                                     field("driverEnclaveSpecification", &R::driverEnclaveSpecification),
                                     field("pythonEnclaveSpecification", &R::pythonEnclaveSpecification),
                                     field("matchingIdFormat", &R::matchingIdFormat),
                                     field("hashMatchingIdWith", &R::hashMatchingIdWith))));
  }
};

using Features = std::vector<std::string>;


}  // namespace kvl::media_insights::compiler

// The entry names of compute version N in kvl::media_insights::vN: the
// creation payload `CreateMediaInsightsVN` (record name
// "CreateMediaInsightsVN"), `create_wrapper`, `compile` and
// `compile_serialized` (the room of compile(), encoded length-delimited: the
// same bytes). create.cpp defines them, one line per version.
#define KVL_MEDIA_INSIGHTS_VERSION_ENTRIES(N)                                                                       \
  namespace kvl::media_insights::v##N {                                                                             \
  struct CreateV##N##Traits {                                                                                       \
    static constexpr unsigned version = N;                                                                          \
    static constexpr const char* name = "CreateMediaInsightsV" #N;                                                  \
  };                                                                                                                \
  using CreateMediaInsightsV##N = compiler::CreateMediaInsightsPayload<CreateV##N##Traits>;                         \
  data_room::MediaInsightsVud create_wrapper(CreateMediaInsightsV##N&& payload);                                    \
  ::data_room::DataRoom compile(const data_room::MediaInsightsComputeOf<N>& compute, const compiler::Features& features, \
                                const media::records::ConsumerRequirements& consumes);                              \
  std::string compile_serialized(const data_room::MediaInsightsComputeOf<N>& compute,                               \
                                 const compiler::Features& features,                                                \
                                 const media::records::ConsumerRequirements& consumes);                             \
  }

KVL_MEDIA_INSIGHTS_VERSION_ENTRIES(0)
KVL_MEDIA_INSIGHTS_VERSION_ENTRIES(1)
KVL_MEDIA_INSIGHTS_VERSION_ENTRIES(2)
KVL_MEDIA_INSIGHTS_VERSION_ENTRIES(3)
KVL_MEDIA_INSIGHTS_VERSION_ENTRIES(4)
KVL_MEDIA_INSIGHTS_VERSION_ENTRIES(5)
