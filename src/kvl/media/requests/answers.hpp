// The answers of the media families' response decompilers, written once.
//
// A request of a media room asks the driver for one of a few things (create
// or retrieve the room, publish, withdraw or list datasets, run a
// computation); the driver's gcg::GcgResponse is checked against the kind
// that request expects and turned into the JSON answer {"<request key>":
// body}. What differs between the families is only the table of their
// request variants (variants.hpp), the room they store, the keys of their
// published datasets and a few texts; a family states these in a traits
// struct and calls `decompile_serialized<Traits>`; `AnswerDefaults` below
// gives the usual values of the last five:
//
//   struct Traits : AnswerDefaults {
//     using Request = ...;                                 // a media::requests::Request
//     static constexpr const auto& kVariants = ...;        // its rows, by request index
//     static std::string compute_node(const Variant&);     // node a computation runs
//     using Room = ...;                                    // the stored high-level room
//     static Room read_room(const std::string& high_level);  // throws CompileError
//     static ::data_room::DataRoom compile_room(const Room&);
//     static std::string flatten_validation_error(const ::gcg::DataRoomValidationError&);
//     using PublishedDatasets = ...;                       // a PublishedDatasetsAnswer
//     static constexpr const char* kJsonName;              // name of the answer record
//     static constexpr const char* kResponseName;          // in "cannot decompile as ..."
//     static constexpr const char* kRoomLabel;             // in the reproduction failure
//   };
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "kvl/error/error.hpp"
#include "kvl/json/error.hpp"
#include "kvl/json/json.hpp"
#include "kvl/media/requests/requests.hpp"
#include "kvl/media/requests/responses.hpp"
#include "kvl/media/requests/variants.hpp"

namespace kvl::media::requests {

constexpr ResponseKind expected_kind(Action action) {
  switch (action) {
    case Action::PublishRoom: return ResponseKind::create_data_room;
    case Action::RetrieveRoom: return ResponseKind::retrieve_data_room;
    case Action::PublishDataset: return ResponseKind::publish_dataset_to_data_room;
    case Action::RemoveDataset: return ResponseKind::remove_published_dataset;
    case Action::ListDatasets: return ResponseKind::retrieve_published_datasets;
    case Action::Compute: return ResponseKind::execute_compute;
  }
  return ResponseKind::None;
}

struct PublishDataRoomAnswer {
  std::string dataRoomId;  // hexadecimal
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<PublishDataRoomAnswer>("PublishDataRoom", field("dataRoomId", &PublishDataRoomAnswer::dataRoomId));
  }
};

template <class Room>
struct RetrieveDataRoomAnswer {
  Room dataRoom;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<RetrieveDataRoomAnswer>("RetrieveDataRoom", field("dataRoom", &RetrieveDataRoomAnswer::dataRoom));
  }
};

// The answer of a dataset publication or withdrawal: {}.
struct NoFieldsAnswer {
  static constexpr auto kvl_json() { return kvl::json::record<NoFieldsAnswer>("NoFields"); }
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

// The hash of the dataset published to each input leaf of a room (the
// advertiser's audiences and the publisher's matching, demographics,
// segments and embeddings tables), null where none is. `Keys` gives the
// family's keys (`audiences`, `matching`, `demographics`, `segments`,
// `embeddings`).
template <class Keys>
struct PublishedDatasetsAnswer {
  std::optional<std::string> audiences;
  std::optional<std::string> matching;
  std::optional<std::string> demographics;
  std::optional<std::string> segments;
  std::optional<std::string> embeddings;

  // The member the dataset of leaf `leaf_id` fills, or nullptr.
  static std::optional<std::string> PublishedDatasetsAnswer::*member(std::string_view leaf_id) {
    using R = PublishedDatasetsAnswer;
    if (leaf_id == "audiences") return &R::audiences;
    if (leaf_id == "matching") return &R::matching;
    if (leaf_id == "demographics") return &R::demographics;
    if (leaf_id == "segments") return &R::segments;
    if (leaf_id == "embeddings") return &R::embeddings;
    return nullptr;
  }

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using R = PublishedDatasetsAnswer;
    return record<R>("RetrievePublishedDatasets", field(Keys::audiences, &R::audiences),
                     field(Keys::matching, &R::matching), field(Keys::demographics, &R::demographics),
                     field(Keys::segments, &R::segments), field(Keys::embeddings, &R::embeddings));
  }
};

// The keys of the advertiser's and the publisher's datasets.
struct InputDatasetKeys {
  static constexpr const char* audiences = "advertiserDatasetHashHex";
  static constexpr const char* matching = "publisherDatasetHashHex";
  static constexpr const char* demographics = "demographicsDatasetHashHex";
  static constexpr const char* segments = "segmentsDatasetHashHex";
  static constexpr const char* embeddings = "embeddingsDatasetHashHex";
};

// What most families' traits share: the node a computation runs (its row's
// target), the validation error text, the input datasets of the advertiser
// and the publisher, and the texts naming the response and the room. A
// family derives its traits from this and states only what differs.
struct AnswerDefaults {
  static std::string compute_node(const Variant& v) { return v.target; }
  static std::string flatten_validation_error(const ::gcg::DataRoomValidationError& error) {
    return media::requests::flatten_validation_error(error);
  }
  using PublishedDatasets = PublishedDatasetsAnswer<InputDatasetKeys>;
  static constexpr const char* kResponseName = "MediaResponse";
  static constexpr const char* kRoomLabel = "Media VUD";
};

namespace answers_detail {

template <class F, Action A>
struct AnswerOf {
  using type = NoFieldsAnswer;
};
template <class F>
struct AnswerOf<F, Action::PublishRoom> {
  using type = PublishDataRoomAnswer;
};
template <class F>
struct AnswerOf<F, Action::RetrieveRoom> {
  using type = RetrieveDataRoomAnswer<typename F::Room>;
};
template <class F>
struct AnswerOf<F, Action::ListDatasets> {
  using type = typename F::PublishedDatasets;
};
template <class F>
struct AnswerOf<F, Action::Compute> {
  using type = ComputeAnswer;
};

template <class F, std::size_t I>
using Answer = typename AnswerOf<F, F::kVariants[I].action>::type;

template <class F, class Seq>
struct Alternatives;
template <class F, std::size_t... I>
struct Alternatives<F, std::index_sequence<I...>> {
  using type = std::variant<Answer<F, I>...>;
};

template <class F>
using Indices = std::make_index_sequence<std::size(F::kVariants)>;

}  // namespace answers_detail

// The answer to a request of family F: one alternative per request variant,
// written under that variant's key.
template <class F>
struct Response : answers_detail::Alternatives<F, answers_detail::Indices<F>>::type {
  using Base = typename answers_detail::Alternatives<F, answers_detail::Indices<F>>::type;
  using Base::Base;

  static constexpr auto kvl_json() {
    return []<std::size_t... I>(std::index_sequence<I...>) {
      using namespace kvl::json;
      return externally_tagged<Response>(
          F::kJsonName, struct_variant(F::kVariants[I].key, VariantName<F::kVariants, I>::value)...);
    }(answers_detail::Indices<F>());
  }
};

namespace answers_detail {

template <class F, std::size_t I>
Answer<F, I> answer_variant(const DriverResponse& member) {
  constexpr auto v = F::kVariants[I];
  constexpr Action action = v.action;
  if constexpr (action == Action::PublishRoom) {
    return PublishDataRoomAnswer{
        encode_hex(created_data_room_id(*member.get_create_data_room(), &F::flatten_validation_error))};
  } else if constexpr (action == Action::RetrieveRoom) {
    auto room = verify_retrieved_room(
        *member.get_retrieve_data_room(), F::kRoomLabel,
        [](const std::string& high_level) { return F::read_room(high_level); },
        [](const typename F::Room& r) { return F::compile_room(r); });
    return RetrieveDataRoomAnswer<typename F::Room>{std::move(room)};
  } else if constexpr (action == Action::ListDatasets) {
    using Datasets = typename F::PublishedDatasets;
    Datasets answer;
    for (const auto& dataset : member.get_retrieve_published_datasets()->published_datasets)
      if (auto hash = Datasets::member(dataset.leaf_id)) answer.*hash = encode_hex(dataset.dataset_hash);
    return answer;
  } else if constexpr (action == Action::Compute) {
    return ComputeAnswer{F::compute_node(v), encode_hex(member.get_execute_compute()->job_id)};
  } else {
    return NoFieldsAnswer{};
  }
}

template <class F, std::size_t... I>
Response<F> dispatch(std::size_t index, const DriverResponse& member, std::index_sequence<I...>) {
  Response<F> result;
  ((index == I ? (void)(result = Response<F>(std::in_place_index<I>, answer_variant<F, I>(member))) : (void)0), ...);
  return result;
}

}  // namespace answers_detail

// The answer to `request` (of variant index `index`) from the driver's response.
template <class F>
Response<F> decompile(std::size_t index, const ::gcg::GcgResponse& response) {
  const DriverResponse& member = expect_kind(response, expected_kind(F::kVariants[index].action), F::kResponseName);
  return answers_detail::dispatch<F>(index, member, answers_detail::Indices<F>());
}

// Request JSON and the driver's length-delimited gcg::GcgResponse in, the
// answer's JSON out. The request is read first, then the response decoded;
// failures throw kvl::error::CompileError.
template <class F>
std::string decompile_serialized(std::string_view input, std::string_view gcg_response_serialized) {
  const std::size_t index = F::Request::read(input).index();
  const ::gcg::GcgResponse response = decode_response(gcg_response_serialized);
  const Response<F> answer = decompile<F>(index, response);
  try {
    return json::to_string(answer);
  } catch (const json::Error& e) {
    throw error::CompileError(e);
  }
}

}  // namespace kvl::media::requests

// Read and written by the steps made in responses.cpp.
KVL_JSON_STEPS_ELSEWHERE(kvl::media::requests::PublishDataRoomAnswer);
KVL_JSON_STEPS_ELSEWHERE(kvl::media::requests::NoFieldsAnswer);
KVL_JSON_STEPS_ELSEWHERE(kvl::media::requests::ComputeAnswer);
