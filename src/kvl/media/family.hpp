// The family template of the media families whose stored room holds its
// features, its consumer requirements and a compute of one of several
// versions (media insights, audience builder, and the "v3" rooms of lookalike
// media): the records made from the family's version range and its
// per-version traits (the compute and creation envelopes, the unknown-compute
// holder, the room's body and envelope), and the front end, written once:
// reading and writing the stored room, creation from a versioned creation
// payload, compilation through the compiler of the compute's version, the
// feature and requirement queries, and the upgrade to the newest compute
// version, one version at a time. Every operation throws
// kvl::error::CompileError.
//
// A family states its records and versions in a struct:
//
//   struct Family {
//     using Vud = ...;      // the stored room (`StoredRoom`)
//     using Body = ...;     // its body (`RoomBody`): features, consumes, compute
//     using Compute = ...;  // the compute envelope (`ComputeEnvelope`)
//     using Create = ...;   // the creation payload envelope (`CreateEnvelope`)
//     template <std::size_t N> using Version = ...;  // the traits of version N
//     // The text of the refusal to compile an unknown compute.
//     static constexpr const char* kUnknownCompute;
//   };
//
// and instantiates `FrontEnd<Family>` once, in its front end's source file
// (which includes front_end.hpp, where the operations are written): its
// header declares `extern template class media::FrontEnd<Family>;`. A family
// whose stored room is more than the body (lookalike media, whose older
// rooms are flat) uses only the operations on the body (`create`,
// `compile_body`, `compile_body_serialized`) and the reading and writing.
//
// The traits of version N have the records `Compute` (the compute record)
// and `Create` (the creation payload) and the functions `create_wrapper`
// (`Vud (Create&&)`: the whole stored room), `compile`
// (`::data_room::DataRoom (const Compute&, features, consumes)`) and
// `compile_serialized` (the same arguments; the compiled room encoded
// length-delimited without building it first, as a std::string or as a
// room_encoding::EncodedRoom, the same type in every version). Every upgrade
// step is the next version's converting constructor from the version before.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kvl/error/error.hpp"
#include "kvl/json/json.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/versioned/versioned.hpp"

namespace kvl::media {

// Row `version` of an engine's table of version traits, one row per version
// of its range (which its definition checks); a version beyond it is a
// defect ("no <what> traits for version N").
template <class Row, std::size_t N>
const Row& version_row(const Row (&rows)[N], unsigned version, std::string_view what) {
  if (version >= N) throw error::Defect("no " + std::string(what) + " traits for version " + std::to_string(version));
  return rows[version];
}

// Whether row i of an engine's version table keeps its fixed parts in slot i
// of `slots`, the array of one slot per version: checked where the table is
// defined, so that a row pointing at another version's slot, or past the
// array, does not compile.
template <class Row, std::size_t N, class Slot, std::size_t M>
constexpr bool rows_have_their_own_slots(const Row (&rows)[N], Slot (&slots)[M]) {
  if (N != M) return false;
  for (std::size_t i = 0; i < N; ++i)
    if (rows[i].fixed != &slots[i]) return false;
  return true;
}

// The compute envelope of a family, {"vN": compute record of version N} for
// every version of `Versions` (which starts at 0); `Self` derives from it and
// gives its name with `json_form`.
template <class Self, class Versions, template <unsigned> class Of>
struct ComputeEnvelope : versioned::Versioned<Self, Versions, Of> {
  static_assert(Versions::first == 0);
  using versioned::Versioned<Self, Versions, Of>::Versioned;
  static constexpr std::size_t kLatest = Versions::last;
};

// The creation payload envelope, {"vN": creation payload of version N}.
template <class Self, class Versions, template <unsigned> class Of>
struct CreateEnvelope : versioned::Versioned<Self, Versions, Of> {
  static_assert(Versions::first == 0);
  using versioned::Versioned<Self, Versions, Of>::Versioned;
};

// A known compute or Unknown: a value that does not read as a known compute
// keeps nothing of the value, is written back as null and is refused where
// it is used (compile, upgrade). Reading never fails on the value's shape.
// `Self` derives from it and gives its name with one of the two reading
// rules below.
template <class Self, class Compute>
struct ComputeOrUnknown : std::variant<Compute, json::Ignored> {
  using std::variant<Compute, json::Ignored>::variant;

  // What the page of the records' keys shows for it: the known compute.
  using described_as = Compute;

  static Self unknown() { return Self(std::in_place_index<1>); }
  // The known compute, or nullptr when unknown.
  const Compute* known() const noexcept { return std::get_if<0>(this); }
  Compute* known() noexcept { return std::get_if<0>(this); }

  // The rule of json_form_from_value: the value read as a generic JSON
  // value (a repeated key keeps its last value), a known compute only when
  // it is an object of exactly one key that converts to one.
  static Self from_json(const json::Value& value) {
    if (!value.is_object() || value.as_object().size() != 1) return unknown();
    try {
      return Self(std::in_place_index<0>, json::from_value<Compute>(value));
    } catch (const json::Error&) {
      return unknown();
    }
  }
  json::Value to_json() const {
    const Compute* compute = known();
    return compute != nullptr ? json::to_value(*compute) : json::Value(nullptr);
  }

 protected:
  // The value tried as a known compute as it is read (media insights,
  // audience builder).
  static constexpr auto json_form(const char* name) {
    return json::untagged<Self>(name, json::newtype_variant("", "Known"), json::newtype_variant("", "Unknown"));
  }
  // The value read whole first, then converted (lookalike media).
  static constexpr auto json_form_from_value() { return json::custom<Self>(); }
};

// The body of a stored room: the feature switches (upper-case names, in the
// order creation gave them; repeated entries stay) and the consumer
// requirements, both fixed at creation, and the compute (`ComputeOrUnknown`).
// `Self` derives from it and gives its record name with `json_form`.
template <class Self, class Consumes, class Compute>
struct RoomBody {
  std::vector<std::string> features;
  Consumes consumes;
  Compute compute;

 protected:
  static constexpr auto json_form(const char* name) {
    using namespace kvl::json;
    return record<Self>(name, field("features", &Self::features), field("consumes", &Self::consumes),
                        field("compute", &Self::compute));
  }
};

// The stored room, {"v0": body}: its only variant is "v0". `Self` derives
// from it and gives its name with `json_form`.
template <class Self, class Body>
struct StoredRoom : std::variant<Body> {
  using std::variant<Body>::variant;

  const Body& inner() const { return std::get<0>(*this); }
  Body& inner() { return std::get<0>(*this); }

 protected:
  static constexpr auto json_form(const char* name) {
    return json::externally_tagged<Self>(name, json::newtype_variant("v0", "V0"));
  }
};

// The front end of family F (see above); the operations are written in
// front_end.hpp.
template <class F>
class FrontEnd {
  using Vud = typename F::Vud;
  using Body = typename F::Body;
  using Compute = typename F::Compute;
  using Create = typename F::Create;
  template <std::size_t N>
  using Version = typename F::template Version<N>;
  // The compiled room's encoding, as the versions' compile_serialized give it.
  using Encoded = decltype(Version<0>::compile_serialized(std::get<0>(std::declval<const Compute&>()),
                                                          std::declval<const Body&>().features,
                                                          std::declval<const Body&>().consumes));

 public:
  // Reads a stored room from its JSON text (or bytes; a reading error
  // becomes a CompileError with the reader's text) and writes one (compact).
  static Vud read(std::string_view text);
  static Vud read_bytes(std::string_view bytes);
  static std::string write(const Vud& vud);

  // Hands the payload to the creation function of its version.
  static Vud create(Create payload);
  // JSON of a creation payload in, JSON of the new stored room out.
  static std::string create_serialized(std::string_view input);

  // Hands the compute record, the features and the consumer requirements to
  // the compiler of the compute's version. An unknown compute fails with
  // F::kUnknownCompute.
  static ::data_room::DataRoom compile(const Vud& vud);
  // The compiled room, encoded length-delimited.
  static Encoded compile_serialized(std::string_view input);
  // The same for the room's body.
  static ::data_room::DataRoom compile_body(const Body& body);
  static Encoded compile_body_serialized(const Body& body);

  // The stored "features", unchanged; the compute is not looked at.
  static std::vector<std::string> features_serialized(std::string_view input);
  // The stored "consumes" as JSON; the compute is not looked at.
  static std::string requirements_serialized(std::string_view input);

  // The room with its compute moved up one version at a time to the newest;
  // features and consumes unchanged. An unknown compute fails with "Cannot
  // convert an unknown compute payload to a next version".
  static Vud convert_any_to_latest(Vud vud);

  // fn(), a JSON reading or writing error becoming a CompileError with its text.
  template <class Fn>
  static auto guarded(Fn&& fn);

 private:
  static const Compute& known_compute(const Body& body);
  template <std::size_t N>
  static Compute upgrade_from(typename Version<N>::Compute&& compute);
};

}  // namespace kvl::media
