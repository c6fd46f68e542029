// The requests of the media families, as far as they are one: what a
// request asks of the driver (`Action`), the bodies that every family's
// requests have, and the request record made from a family's table of
// request variants.
//
// A family lists its variants once, in a constexpr array whose rows have at
// least `key` (the JSON key of the request and of its answer) and `action`
// (`Variant` below, or a row of the family's own); the request is one
// alternative per row, {"<key>": body}, whose body type the family gives per
// row (`Body<I>`, `BodyOf` for the usual bodies). The name of a variant in
// reading errors is its key with the first letter in upper case ("struct
// variant MediaInsightsRequest::PublishDataRoom"). The reader, the request
// compiler and the response decompiler (answers.hpp) are all driven from the
// table. The hexadecimal fields of the bodies are read as plain texts; the
// request compiler decodes them.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "kvl/error/error.hpp"
#include "kvl/json/error.hpp"
#include "kvl/json/json.hpp"
#include "kvl/versioned/range.hpp"

namespace kvl::media::requests {

// What a request asks of the driver.
enum class Action {
  PublishRoom,     // create-data-room from the stored room
  RetrieveRoom,    // retrieve-data-room
  PublishDataset,  // publish-dataset into the row's leaf
  RemoveDataset,   // remove-published-dataset of the row's leaf
  ListDatasets,    // retrieve-published-datasets
  Compute,         // execute-compute of the row's compute node
};

// A row of a variant table: the request's key, what it asks of the driver,
// the dataset leaf or compute node it addresses ("" for the room-wide
// actions), and whether a computation is given the requested audience as its
// parameter file ("requested_audience.json").
struct Variant {
  const char* key;
  Action action;
  const char* target = "";
  bool requested_audience = false;
};

// The publication of the stored room.
template <class Room>
struct PublishDataRoomBody {
  Room dataRoom;
  bool showOrganizationLogo = false;
  bool requirePassword = false;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using R = PublishDataRoomBody;
    return record<R>("PublishDataRoom", field("dataRoom", &R::dataRoom),
                     field("showOrganizationLogo", &R::showOrganizationLogo),
                     field("requirePassword", &R::requirePassword));
  }
};

// The room id alone: retrievals and withdrawals. `Name` is the record's
// name in reading errors, the family's own.
template <versioned::FixedString Name>
struct RoomIdBody {
  std::string dataRoomIdHex;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<RoomIdBody>(Name.text, field("dataRoomIdHex", &RoomIdBody::dataRoomIdHex));
  }
};

// A dataset publication.
template <versioned::FixedString Name>
struct PublishDatasetBody {
  std::string dataRoomIdHex;
  std::string datasetHashHex;
  std::string encryptionKeyHex;
  std::string scopeIdHex;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using R = PublishDatasetBody;
    return record<R>(Name.text, field("dataRoomIdHex", &R::dataRoomIdHex), field("datasetHashHex", &R::datasetHashHex),
                     field("encryptionKeyHex", &R::encryptionKeyHex), field("scopeIdHex", &R::scopeIdHex));
  }
};

// A computation.
template <versioned::FixedString Name>
struct ComputeBody {
  std::string dataRoomIdHex;
  std::string scopeIdHex;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<ComputeBody>(Name.text, field("dataRoomIdHex", &ComputeBody::dataRoomIdHex),
                               field("scopeIdHex", &ComputeBody::scopeIdHex));
  }
};

// A computation given the audience it is asked for ("requestedAudience",
// the family's own record).
template <versioned::FixedString Name, class Audience>
struct RequestedAudienceBody {
  std::string dataRoomIdHex;
  std::string scopeIdHex;
  Audience requestedAudience;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using R = RequestedAudienceBody;
    return record<R>(Name.text, field("dataRoomIdHex", &R::dataRoomIdHex), field("scopeIdHex", &R::scopeIdHex),
                     field("requestedAudience", &R::requestedAudience));
  }
};

// The family's bodies of the usual rows: `Bodies` names them (PublishRoom,
// RoomId, PublishDataset, Compute, RequestedAudience).
template <class Bodies, Action A, bool RequestedAudience = false>
using BodyOf = std::conditional_t<
    A == Action::PublishRoom, typename Bodies::PublishRoom,
    std::conditional_t<A == Action::PublishDataset, typename Bodies::PublishDataset,
                       std::conditional_t<A == Action::Compute,
                                          std::conditional_t<RequestedAudience, typename Bodies::RequestedAudience,
                                                             typename Bodies::Compute>,
                                          typename Bodies::RoomId>>>;

// The name of row I of a variant table: its key with the first letter in
// upper case (static storage, NUL-terminated).
template <const auto& Variants, std::size_t I>
struct VariantName {
 private:
  static constexpr std::string_view key = Variants[I].key;
  static constexpr auto make() {
    std::array<char, key.size() + 1> out{};
    for (std::size_t i = 0; i < key.size(); ++i) out[i] = key[i];
    if (out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
  }
  static constexpr auto storage = make();

 public:
  static constexpr const char* value = storage.data();
};

namespace requests_detail {
template <template <std::size_t> class Body, class Seq>
struct Alternatives;
template <template <std::size_t> class Body, std::size_t... I>
struct Alternatives<Body, std::index_sequence<I...>> {
  using type = std::variant<Body<I>...>;
};
}  // namespace requests_detail

// The request of a family: alternative I is row I of `Variants`, holding a
// `Body<I>`. `Self` derives from it and gives its name with `json_form`.
template <class Self, const auto& Variants, template <std::size_t> class Body>
struct Request
    : requests_detail::Alternatives<Body, std::make_index_sequence<std::size(Variants)>>::type {
  using Base = typename requests_detail::Alternatives<Body, std::make_index_sequence<std::size(Variants)>>::type;
  using Base::Base;

  // The row of the variant held.
  const auto& variant_info() const { return Variants[this->index()]; }

  // Reads a request; a reading error becomes a CompileError with its text.
  static Self read(std::string_view input) {
    try {
      return json::from_text<Self>(input);
    } catch (const json::Error& e) {
      throw error::CompileError(e);
    }
  }

 protected:
  static constexpr auto json_form(const char* name) {
    return [name]<std::size_t... I>(std::index_sequence<I...>) {
      return json::externally_tagged<Self>(name, json::struct_variant(Variants[I].key, VariantName<Variants, I>::value)...);
    }(std::make_index_sequence<std::size(Variants)>());
  }
};

}  // namespace kvl::media::requests
