// Creation and compile of media insights rooms of compute versions 1 to 5,
// as templates over the version. They share one implementation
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
#include "kvl/versioned/range.hpp"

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

// The facts of the creation payload of version N: its name in reading
// errors and the version its fields are chosen by.
template <unsigned N>
struct CreateFacts {
  static constexpr const char* name = versioned::Name<"CreateMediaInsightsV", N>::value;
  static constexpr unsigned version = N;
};
template <unsigned N>
using CreateMediaInsightsOf = CreateMediaInsightsPayload<CreateFacts<N>>;

// The entries of version N (1 to 5): creation (the whole stored room), and
// compile into the data room or its length-delimited encoding (the same
// bytes). The consumer requirements take no part in compile. Throw
// kvl::error::CompileError.
template <unsigned N>
data_room::MediaInsightsVud create_version(CreateMediaInsightsOf<N>&& payload);

template <unsigned N>
::data_room::DataRoom compile_version(const data_room::MediaInsightsComputeOf<N>& compute, const Features& features,
                                      const media::records::ConsumerRequirements&) {
  return compile(traits(N), ComputeView::of(compute), features);
}

template <unsigned N>
std::string compile_version_serialized(const data_room::MediaInsightsComputeOf<N>& compute, const Features& features,
                                       const media::records::ConsumerRequirements&) {
  return compile_serialized(traits(N), ComputeView::of(compute), features);
}

}  // namespace kvl::media_insights::compiler
