// Creation and compile of media insights rooms of compute versions 1 to 5,
// under the names of their versions. They share one implementation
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

// The field description `f` when `Present`, else nothing: a tuple of one or
// no fields, to be joined with the others of a record.
template <bool Present, class F>
constexpr auto only_if(F f) {
  if constexpr (Present)
    return std::tuple<F>(f);
  else
    return std::tuple<>();
}

// The creation payload of versions 1 to 5: one record whose fields a version
// has from the version that introduced them ("dataPartnerEmails",
// "enableDataPartner" and "enableAdvertiserAudienceDownload" from version 2,
// "enableExclusionTargeting" from version 3); the others keep their order.
// A field the version lacks keeps its default (off, absent). The payload's
// switches become the room's features; the rest fills the compute record.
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
    constexpr bool v2 = Traits::version >= 2;
    constexpr bool v3 = Traits::version >= 3;
    return std::apply([](auto... fields) { return record<R>(Traits::name, fields...); },
                      std::tuple_cat(
                          std::tuple(field("id", &R::id), field("name", &R::name),
                                     field("mainPublisherEmail", &R::mainPublisherEmail),
                                     field("mainAdvertiserEmail", &R::mainAdvertiserEmail),
                                     field("publisherEmails", &R::publisherEmails),
                                     field("advertiserEmails", &R::advertiserEmails),
                                     field("observerEmails", &R::observerEmails), field("agencyEmails", &R::agencyEmails)),
                          only_if<v2>(field("dataPartnerEmails", &R::dataPartnerEmails)),
                          std::tuple(field("enableDebugMode", &R::enableDebugMode),
                                     field("enableInsights", &R::enableInsights),
                                     field("enableLookalike", &R::enableLookalike),
                                     field("enableRetargeting", &R::enableRetargeting)),
                          only_if<v2>(field("enableDataPartner", &R::enableDataPartner)),
                          std::tuple(field("hideAbsoluteValuesFromInsights", &R::hideAbsoluteValuesFromInsights)),
                          only_if<v3>(field("enableExclusionTargeting", &R::enableExclusionTargeting)),
                          std::tuple(field("modelEvaluation", &R::modelEvaluation),
                                     field("enableRateLimitingOnPublishDataset", &R::enableRateLimitingOnPublishDataset),
                                     field("rateLimitPublishDataWindowSeconds", &R::rateLimitPublishDataWindowSeconds),
                                     field("rateLimitPublishDataNumPerWindow", &R::rateLimitPublishDataNumPerWindow)),
                          only_if<v2>(field("enableAdvertiserAudienceDownload", &R::enableAdvertiserAudienceDownload)),
                          std::tuple(field("authenticationRootCertificatePem", &R::authenticationRootCertificatePem),
                                     field("driverEnclaveSpecification", &R::driverEnclaveSpecification),
                                     field("pythonEnclaveSpecification", &R::pythonEnclaveSpecification),
                                     field("matchingIdFormat", &R::matchingIdFormat),
                                     field("hashMatchingIdWith", &R::hashMatchingIdWith))));
  }
};


using Features = std::vector<std::string>;


}  // namespace kvl::media_insights::compiler

namespace kvl::media_insights::v1 {
struct CreateV1Traits {
  static constexpr const char* name = "CreateMediaInsightsV1";
  static constexpr unsigned version = 1;
};
using CreateMediaInsightsV1 = compiler::CreateMediaInsightsPayload<CreateV1Traits>;
data_room::MediaInsightsVud create_wrapper(CreateMediaInsightsV1&& payload);
::data_room::DataRoom compile(const data_room::MediaInsightsComputeOf<1>& compute, const compiler::Features& features,
                              const media::records::ConsumerRequirements& consumes);
// The room of compile(), encoded length-delimited (the same bytes).
std::string compile_serialized(const data_room::MediaInsightsComputeOf<1>& compute, const compiler::Features& features,
                               const media::records::ConsumerRequirements& consumes);
}  // namespace kvl::media_insights::v1

namespace kvl::media_insights::v2 {
struct CreateV2Traits {
  static constexpr const char* name = "CreateMediaInsightsV2";
  static constexpr unsigned version = 2;
};
using CreateMediaInsightsV2 = compiler::CreateMediaInsightsPayload<CreateV2Traits>;
data_room::MediaInsightsVud create_wrapper(CreateMediaInsightsV2&& payload);
::data_room::DataRoom compile(const data_room::MediaInsightsComputeOf<2>& compute, const compiler::Features& features,
                              const media::records::ConsumerRequirements& consumes);
// The room of compile(), encoded length-delimited (the same bytes).
std::string compile_serialized(const data_room::MediaInsightsComputeOf<2>& compute, const compiler::Features& features,
                               const media::records::ConsumerRequirements& consumes);
}  // namespace kvl::media_insights::v2

namespace kvl::media_insights::v3 {
struct CreateV3Traits {
  static constexpr const char* name = "CreateMediaInsightsV3";
  static constexpr unsigned version = 3;
};
using CreateMediaInsightsV3 = compiler::CreateMediaInsightsPayload<CreateV3Traits>;
data_room::MediaInsightsVud create_wrapper(CreateMediaInsightsV3&& payload);
::data_room::DataRoom compile(const data_room::MediaInsightsComputeOf<3>& compute, const compiler::Features& features,
                              const media::records::ConsumerRequirements& consumes);
// The room of compile(), encoded length-delimited (the same bytes).
std::string compile_serialized(const data_room::MediaInsightsComputeOf<3>& compute, const compiler::Features& features,
                               const media::records::ConsumerRequirements& consumes);
}  // namespace kvl::media_insights::v3

namespace kvl::media_insights::v4 {
struct CreateV4Traits {
  static constexpr const char* name = "CreateMediaInsightsV4";
  static constexpr unsigned version = 4;
};
using CreateMediaInsightsV4 = compiler::CreateMediaInsightsPayload<CreateV4Traits>;
data_room::MediaInsightsVud create_wrapper(CreateMediaInsightsV4&& payload);
::data_room::DataRoom compile(const data_room::MediaInsightsComputeOf<4>& compute, const compiler::Features& features,
                              const media::records::ConsumerRequirements& consumes);
// The room of compile(), encoded length-delimited (the same bytes).
std::string compile_serialized(const data_room::MediaInsightsComputeOf<4>& compute, const compiler::Features& features,
                               const media::records::ConsumerRequirements& consumes);
}  // namespace kvl::media_insights::v4

namespace kvl::media_insights::v5 {
struct CreateV5Traits {
  static constexpr const char* name = "CreateMediaInsightsV5";
  static constexpr unsigned version = 5;
};
using CreateMediaInsightsV5 = compiler::CreateMediaInsightsPayload<CreateV5Traits>;
data_room::MediaInsightsVud create_wrapper(CreateMediaInsightsV5&& payload);
::data_room::DataRoom compile(const data_room::MediaInsightsComputeOf<5>& compute, const compiler::Features& features,
                              const media::records::ConsumerRequirements& consumes);
// The room of compile(), encoded length-delimited (the same bytes).
std::string compile_serialized(const data_room::MediaInsightsComputeOf<5>& compute, const compiler::Features& features,
                               const media::records::ConsumerRequirements& consumes);
}  // namespace kvl::media_insights::v5
