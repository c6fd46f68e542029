// The family template of the media families whose stored room holds its
// features, its consumer requirements and a compute of one of several
// versions (media insights, audience builder, and the "v3" rooms of lookalike
// media): the envelopes made from the family's version range and its
// per-version traits, and the front-end operations, written once: reading
// and writing the stored room, creation from a versioned creation payload,
// compilation through the compiler of the compute's version, the feature and
// requirement queries, and the upgrade to the newest compute version, one
// version at a time. Every operation throws kvl::error::CompileError.
//
// A family states its versions in a traits struct:
//
//   struct Family {
//     using Vud = ...;      // the stored room; vud.inner() has `features`,
//                           // `consumes` and `compute` (with `known()`)
//     using Compute = ...;  // the compute envelope (`ComputeEnvelope`)
//     using Create = ...;   // the creation payload envelope (`CreateEnvelope`)
//     template <std::size_t N> using Version = ...;  // the version traits
//     // The text of the refusal to compile an unknown compute.
//     static constexpr const char* kUnknownCompute;
//   };
//
// A family whose stored room is more than that body (lookalike media, whose
// older rooms are flat) compiles the body with `compile_body` and
// `compile_body_serialized`.
//
// The traits of a version (`VersionRows::Built` below writes them) have the
// records `Compute` and `Create` and the functions `create` (`Vud
// (Create&&)`), `compile` (`::data_room::DataRoom (const Compute&, features,
// consumes)`) and `compile_serialized`, the compiled room encoded
// length-delimited without building it first. Every upgrade step is the
// next version's converting constructor from the version before.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kvl/error/error.hpp"
#include "kvl/json/error.hpp"
#include "kvl/json/json.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/versioned/versioned.hpp"

namespace kvl::media {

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

// The row of a family's version table, for its stored room
// `Vud` and the arguments its compilers take after the compute.
template <class Vud, class... CompileArgs>
struct VersionRows {
  template <class Compute>
  using CompileFn = ::data_room::DataRoom(const Compute&, const CompileArgs&...);
  template <class Create>
  using CreateFn = Vud(Create&&);

  // A version: its records and functions. `CompilingSerialized` gives the
  // encoding as a std::string or as a room_encoding::EncodedRoom (written
  // out where its holder wants it), the same type in every version.
  template <class ComputeRecord, class CreateRecord, CreateFn<CreateRecord>* Creating, CompileFn<ComputeRecord>* Compiling,
            auto CompilingSerialized>
  struct Built {
    using Compute = ComputeRecord;
    using Create = CreateRecord;
    static constexpr CreateFn<Create>* create = Creating;
    static constexpr CompileFn<Compute>* compile = Compiling;
    static constexpr auto compile_serialized = CompilingSerialized;
  };

  // A version given as one struct of its records and functions (`Compute`,
  // `Create`, `create_wrapper`, `compile`, `compile_serialized`).
  template <class V>
  using BuiltOn = Built<typename V::Compute, typename V::Create, &V::create_wrapper, &V::compile,
                        &V::compile_serialized>;
};

template <class F>
class StoredRoomOperations {
  using Vud = typename F::Vud;
  using Compute = typename F::Compute;
  using Create = typename F::Create;
  template <std::size_t N>
  using Version = typename F::template Version<N>;
  static constexpr auto kVersions = std::make_index_sequence<Compute::kLatest + 1>();

 public:
  static Vud read(std::string_view text) { return guarded([&] { return json::from_text<Vud>(text); }); }
  static Vud read_bytes(std::string_view bytes) { return guarded([&] { return json::from_bytes<Vud>(bytes); }); }
  static std::string write(const Vud& vud) { return guarded([&] { return json::to_string(vud); }); }

  static Vud create(Create payload) {
    return dispatch<Vud>(payload.index(), kVersions,
                         [&]<std::size_t N>() { return create_version<N>(std::get<N>(std::move(payload))); });
  }
  static std::string create_serialized(std::string_view input) {
    return write(create(guarded([&] { return json::from_text<Create>(input); })));
  }

  static ::data_room::DataRoom compile(const Vud& vud) { return compile_body(vud.inner()); }
  static auto compile_serialized(std::string_view input) { return compile_body_serialized(read(input).inner()); }

  // The same for the room's body (features, consumes, compute).
  template <class Body>
  static ::data_room::DataRoom compile_body(const Body& body) {
    const Compute& compute = known_compute(body);
    return dispatch<::data_room::DataRoom>(compute.index(), kVersions, [&]<std::size_t N>() {
      return compile_version<N>(std::get<N>(compute), body.features, body.consumes);
    });
  }
  template <class Body>
  static auto compile_body_serialized(const Body& body) {
    const Compute& compute = known_compute(body);
    using Encoded = decltype(Version<0>::compile_serialized(std::get<0>(compute), body.features, body.consumes));
    return dispatch<Encoded>(compute.index(), kVersions, [&]<std::size_t N>() -> Encoded {
      return Version<N>::compile_serialized(std::get<N>(compute), body.features, body.consumes);
    });
  }

  // The stored "features", unchanged; the compute is not looked at.
  static std::vector<std::string> features_serialized(std::string_view input) {
    return std::move(read(input).inner().features);
  }
  // The stored "consumes" as JSON; the compute is not looked at.
  static std::string requirements_serialized(std::string_view input) {
    const Vud vud = read(input);
    return guarded([&] { return json::to_string(vud.inner().consumes); });
  }

  // The room with its compute moved up one version at a time to the newest;
  // features and consumes unchanged.
  static Vud convert_any_to_latest(Vud vud) {
    auto& inner = vud.inner();
    Compute* compute = inner.compute.known();
    if (compute == nullptr) throw error::CompileError("Cannot convert an unknown compute payload to a next version");
    *compute = dispatch<Compute>(compute->index(), kVersions,
                                 [&]<std::size_t N>() { return upgrade_from<N>(std::get<N>(std::move(*compute))); });
    return vud;
  }

 private:
  template <class Fn>
  static auto guarded(Fn&& fn) {
    try {
      return fn();
    } catch (const json::Error& e) {
      throw error::CompileError(e);
    }
  }

  // fn.template operator()<index>(), for the index among Ns.
  template <class Result, std::size_t... N, class Fn>
  static Result dispatch(std::size_t index, std::index_sequence<N...>, Fn&& fn) {
    Result result;
    ((index == N ? (void)(result = fn.template operator()<N>()) : (void)0), ...);
    return result;
  }

  template <class Inner>
  static const Compute& known_compute(const Inner& inner) {
    const Compute* compute = inner.compute.known();
    if (compute == nullptr) throw error::CompileError(F::kUnknownCompute);
    return *compute;
  }

  template <std::size_t N>
  static Vud create_version(typename Version<N>::Create&& payload) {
    return Version<N>::create(std::move(payload));
  }

  template <std::size_t N, class Features, class Consumes>
  static ::data_room::DataRoom compile_version(const typename Version<N>::Compute& compute, const Features& features,
                                               const Consumes& consumes) {
    return Version<N>::compile(compute, features, consumes);
  }

  template <std::size_t N>
  static Compute upgrade_from(typename Version<N>::Compute&& compute) {
    if constexpr (N == Compute::kLatest) {
      return Compute(std::in_place_index<N>, std::move(compute));
    } else {
      return upgrade_from<N + 1>(typename Version<N + 1>::Compute(std::move(compute)));
    }
  }
};

}  // namespace kvl::media
