// Audience builder responses: the driver's gcg::GcgResponse to a request,
// checked against the kind the request expects and turned into the JSON
// answer {"variantTag": record}, under the request's own tag (the rows of
// kvl::ab_media::request::kVariants, in that order). Only written.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "kvl/ab_media/data_room/vud.hpp"
#include "kvl/ab_media/request/variants.hpp"
#include "kvl/json/json.hpp"
#include "kvl/proto/gcg.pb.hpp"

namespace kvl::ab_media::response {

struct PublishDataRoomAnswer {
  std::string dataRoomId;  // hexadecimal
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<PublishDataRoomAnswer>("PublishDataRoom", field("dataRoomId", &PublishDataRoomAnswer::dataRoomId));
  }
};

struct RetrieveDataRoomAnswer {
  data_room::AbMediaVud dataRoom;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<RetrieveDataRoomAnswer>("RetrieveDataRoom", field("dataRoom", &RetrieveDataRoomAnswer::dataRoom));
  }
};

// The answer of a dataset publication or withdrawal: {}.
struct NoFieldsAnswer {
  static constexpr auto kvl_json() { return kvl::json::record<NoFieldsAnswer>("NoFields"); }
};

// The hash of the dataset published to each leaf, null when none is.
struct PublishedDatasetsAnswer {
  std::optional<std::string> audiencesDatasetHashHex;
  std::optional<std::string> matchingDatasetHashHex;
  std::optional<std::string> demographicsDatasetHashHex;
  std::optional<std::string> segmentsDatasetHashHex;
  std::optional<std::string> embeddingsDatasetHashHex;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using R = PublishedDatasetsAnswer;
    return record<R>("RetrievePublishedDatasets", field("audiencesDatasetHashHex", &R::audiencesDatasetHashHex),
                     field("matchingDatasetHashHex", &R::matchingDatasetHashHex),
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

template <request::Kind K>
struct AnswerOfKind {
  using type = NoFieldsAnswer;
};
template <>
struct AnswerOfKind<request::Kind::PublishRoom> {
  using type = PublishDataRoomAnswer;
};
template <>
struct AnswerOfKind<request::Kind::RetrieveRoom> {
  using type = RetrieveDataRoomAnswer;
};
template <>
struct AnswerOfKind<request::Kind::RetrievePublishedDatasets> {
  using type = PublishedDatasetsAnswer;
};
template <>
struct AnswerOfKind<request::Kind::Compute> {
  using type = ComputeAnswer;
};

template <std::size_t I>
using Answer = typename AnswerOfKind<request::kVariants[I].kind>::type;

namespace detail {
template <class Seq>
struct Alternatives;
template <std::size_t... I>
struct Alternatives<std::index_sequence<I...>> {
  using type = std::variant<Answer<I>...>;
};
}  // namespace detail

struct AbMediaResponse : detail::Alternatives<std::make_index_sequence<request::kVariants.size()>>::type {
  using variant::variant;
  static constexpr auto kvl_json() {
    return []<std::size_t... I>(std::index_sequence<I...>) {
      using namespace kvl::json;
      return externally_tagged<AbMediaResponse>(
          "AbMediaResponse", struct_variant(request::kVariants[I].tag, request::kVariants[I].tag)...);
    }(std::make_index_sequence<request::kVariants.size()>());
  }
};

// The answer to the request from the driver's response; a retrieved room is
// compiled again and must reproduce the room the driver sent.
AbMediaResponse decompile(const request::AbMediaRequest& request, const ::gcg::GcgResponse& response);

// Request JSON and the driver's length-delimited gcg::GcgResponse in, the
// answer's JSON out. The request is read first, then the response decoded.
// Throws kvl::error::CompileError.
std::string decompile_serialized(std::string_view input, std::string_view gcg_response_serialized);

}  // namespace kvl::ab_media::response
