// The versioned layer shared by the room families: a family's record of
// versions First to Last as one variant, its "vN" tags, the dispatch on the
// version a value holds, the step-by-step upgrade to the newest version and
// the verify-by-recompiling shortcut. See README.md beside this file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kvl/error/error.hpp"
#include "kvl/versioned/range.hpp"
#include "kvl/json/json.hpp"
#include "kvl/proto/codec.hpp"

namespace kvl::versioned {

// ---- the versioned value of a family ----

// A value of any version of R, alternative i holding the record Of<first + i>.
// `Self` derives from it (CRTP) and gives its JSON name:
//
//   struct Room : versioned::Versioned<Room, versioned::Range<0, 3>, RoomOf> {
//     using Versioned::Versioned;
//     static constexpr auto kvl_json() { return json_form("Room"); }
//   };
//
// Read and written as {"v0": record}, ..., {"v3": record}.
template <class Self, class R, template <unsigned> class Of>
struct Versioned : Alternatives<R, Of> {
  using Base = Alternatives<R, Of>;
  using Base::Base;
  using Versions = R;
  template <unsigned N>
  using Record = Of<N>;

  unsigned version() const { return static_cast<unsigned>(this->index()) + R::first; }

  template <unsigned N>
  static Self of(Of<N> record) {
    return Self(std::in_place_index<R::index_of(N)>, std::move(record));
  }

  // f(Version<N>{}, record) with the record of the version held (moved out
  // of an rvalue).
  template <class F>
  decltype(auto) visit_version(F&& f) & {
    return with_version<R>(this->index(), [&](auto n) -> decltype(auto) {
      return f(n, std::get<R::index_of(decltype(n)::value)>(*this));
    });
  }
  template <class F>
  decltype(auto) visit_version(F&& f) const& {
    return with_version<R>(this->index(), [&](auto n) -> decltype(auto) {
      return f(n, std::get<R::index_of(decltype(n)::value)>(*this));
    });
  }
  template <class F>
  decltype(auto) visit_version(F&& f) && {
    return with_version<R>(this->index(), [&](auto n) -> decltype(auto) {
      return f(n, std::get<R::index_of(decltype(n)::value)>(std::move(*this)));
    });
  }

 protected:
  static constexpr auto json_form(const char* name) {
    return [name]<std::size_t... I>(std::index_sequence<I...>) {
      return json::externally_tagged<Self>(
          name, json::newtype_variant(tag<R::first + static_cast<unsigned>(I)>,
                                      internal_tag<R::first + static_cast<unsigned>(I)>)...);
    }(std::make_index_sequence<R::count>{});
  }
};

// ---- the upgrade chain ----

// The value converted one version at a time to R::last: `step(Version<N>{},
// record)` gives the record of version N + 1 for every N below the last.
namespace detail {
template <class V, unsigned N, class Step>
V upgrade_from(typename V::template Record<N> record, Step& step) {
  if constexpr (N == V::Versions::last) {
    return V::template of<N>(std::move(record));
  } else {
    return upgrade_from<V, N + 1>(step(Version<N>{}, std::move(record)), step);
  }
}
}  // namespace detail

template <class V, class Step>
V upgrade_to_latest(V value, Step&& step) {
  return std::move(value).visit_version([&](auto n, auto&& record) -> V {
    return detail::upgrade_from<V, decltype(n)::value>(std::move(record), step);
  });
}

// ---- verify by recompiling ----

// Whether `given` starts with exactly the length-delimited encoding of
// `message` (bytes after the frame are ignored, as decoding ignores them).
template <proto::Message M>
bool starts_with_encoding(std::string_view given, const M& message) {
  const std::string ours = proto::encode_length_delimited(message);
  return given.substr(0, ours.size()) == ours;
}

// The same for a list of messages against a list of given frames.
template <proto::Message M>
bool starts_with_encodings(const std::vector<std::string>& given, const std::vector<M>& messages) {
  if (given.size() != messages.size()) return false;
  for (std::size_t i = 0; i < given.size(); ++i) {
    if (!starts_with_encoding(given[i], messages[i])) return false;
  }
  return true;
}

// The shortcut of a verify that is exactly "recompile, then compare with
// the given messages": whether compile() gives messages whose encodings the
// given bytes are (`matches(result)`). The encoding is canonical and every
// compiled text is valid UTF-8, so the given messages would then decode to
// the recompiled ones and compare equal, and decoding and comparing them can
// be skipped. Every other outcome, compile failures included, is left to the
// full verify, which owns the error texts.
template <class Compile, class Matches>
bool recompiles_to(Compile&& compile, Matches&& matches) {
  try {
    return matches(compile());
  } catch (const error::CompileError&) {
    return false;
  }
}

}  // namespace kvl::versioned
