// Media insights responses: the driver's gcg::GcgResponse to a request,
// checked against the kind the request expects and turned into the JSON
// answer {"variantKey": body}, with the same keys as the request (the
// variants of kvl::media_insights::request::kVariants, in that order).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "kvl/json/json.hpp"
#include "kvl/media_insights/data_room/vud.hpp"
#include "kvl/media_insights/request/request.hpp"

namespace kvl::media_insights::response {

struct PublishDataRoomAnswer {
  std::string dataRoomId;  // hexadecimal
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<PublishDataRoomAnswer>("PublishDataRoom", field("dataRoomId", &PublishDataRoomAnswer::dataRoomId));
  }
};

struct RetrieveDataRoomAnswer {
  data_room::MediaInsightsVud dataRoom;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<RetrieveDataRoomAnswer>("RetrieveDataRoom", field("dataRoom", &RetrieveDataRoomAnswer::dataRoom));
  }
};

// The answer of a publish or unpublish request: {}.
struct NoFieldsAnswer {
  static constexpr auto kvl_json() { return kvl::json::record<NoFieldsAnswer>("NoFields"); }
};

// The hash of each published input dataset, null when it is not published.
struct PublishedDatasetsAnswer {
  std::optional<std::string> advertiserDatasetHashHex;
  std::optional<std::string> publisherDatasetHashHex;
  std::optional<std::string> demographicsDatasetHashHex;
  std::optional<std::string> segmentsDatasetHashHex;
  std::optional<std::string> embeddingsDatasetHashHex;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using R = PublishedDatasetsAnswer;
    return record<R>("RetrievePublishedDatasets", field("advertiserDatasetHashHex", &R::advertiserDatasetHashHex),
                     field("publisherDatasetHashHex", &R::publisherDatasetHashHex),
                     field("demographicsDatasetHashHex", &R::demographicsDatasetHashHex),
                     field("segmentsDatasetHashHex", &R::segmentsDatasetHashHex),
                     field("embeddingsDatasetHashHex", &R::embeddingsDatasetHashHex));
  }
};

struct ComputeAnswer {
  std::string computeNodeName;
  std::string jobIdHex;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<ComputeAnswer>("Compute", field("computeNodeName", &ComputeAnswer::computeNodeName),
                                 field("jobIdHex", &ComputeAnswer::jobIdHex));
  }
};

template <request::Action A>
struct AnswerOfAction {
  using type = ComputeAnswer;
};
template <>
struct AnswerOfAction<request::Action::PublishRoom> {
  using type = PublishDataRoomAnswer;
};
template <>
struct AnswerOfAction<request::Action::RetrieveRoom> {
  using type = RetrieveDataRoomAnswer;
};
template <>
struct AnswerOfAction<request::Action::PublishDataset> {
  using type = NoFieldsAnswer;
};
template <>
struct AnswerOfAction<request::Action::UnpublishDataset> {
  using type = NoFieldsAnswer;
};
template <>
struct AnswerOfAction<request::Action::ListDatasets> {
  using type = PublishedDatasetsAnswer;
};

template <std::size_t I>
using Answer = typename AnswerOfAction<request::kVariants[I].action>::type;

namespace detail {
template <class Seq>
struct Alternatives;
template <std::size_t... I>
struct Alternatives<std::index_sequence<I...>> {
  using type = std::variant<Answer<I>...>;
};
}  // namespace detail

struct MediaInsightsResponse : detail::Alternatives<std::make_index_sequence<request::kVariants.size()>>::type {
  using variant::variant;

  static constexpr auto kvl_json() {
    return []<std::size_t... I>(std::index_sequence<I...>) {
      using namespace kvl::json;
      return externally_tagged<MediaInsightsResponse>(
          "MediaInsightsResponse", struct_variant(request::kVariants[I].key, request::kVariants[I].name)...);
    }(std::make_index_sequence<request::kVariants.size()>());
  }
};

// The answer to the request from the driver's response.
MediaInsightsResponse decompile(const request::MediaInsightsRequest& request, const ::gcg::GcgResponse& response);

// Request JSON and the driver's length-delimited gcg::GcgResponse in, the
// answer's JSON out. The request's fields are never decoded.
std::string decompile_serialized(std::string_view input, std::string_view gcg_response_serialized);

}  // namespace kvl::media_insights::response
