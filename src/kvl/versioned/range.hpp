// Version ranges of the room families: the alternatives of a range as one
// std::variant, the "vN" tags, and the dispatch on the version a value holds.
// Light (standard headers only); see README.md beside this file.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kvl::versioned {

// ---- names: a text followed by a version number, built at compile time ----

template <std::size_t L>
struct FixedString {
  char text[L]{};
  constexpr FixedString(const char (&s)[L]) {
    for (std::size_t i = 0; i < L; ++i) text[i] = s[i];
  }
  static constexpr std::size_t size = L - 1;
};

namespace detail {
constexpr std::size_t digits(unsigned n) { return n < 10 ? 1 : 1 + digits(n / 10); }
}  // namespace detail

// Name<"DataScienceCommitV", 16>::value is "DataScienceCommitV16" (static
// storage, NUL-terminated).
template <FixedString Prefix, unsigned N>
struct Name {
 private:
  static constexpr auto make() {
    std::array<char, decltype(Prefix)::size + detail::digits(N) + 1> out{};
    for (std::size_t i = 0; i < decltype(Prefix)::size; ++i) out[i] = Prefix.text[i];
    unsigned n = N;
    for (std::size_t i = out.size() - 1; i-- > decltype(Prefix)::size; n /= 10) out[i] = static_cast<char>('0' + n % 10);
    return out;
  }
  static constexpr auto storage = make();

 public:
  static constexpr const char* value = storage.data();
};

// The JSON tag of version N ("v16") and its internal name ("V16").
template <unsigned N>
inline constexpr const char* tag = Name<"v", N>::value;
template <unsigned N>
inline constexpr const char* internal_tag = Name<"V", N>::value;

inline std::string version_tag(unsigned n) {
  std::string tag = "v";  // appended to: GCC 12 flags "v" + std::to_string(n) with a false -Wrestrict
  tag += std::to_string(n);
  return tag;
}

// ---- version ranges ----

template <unsigned First, unsigned Last>
struct Range {
  static_assert(First <= Last);
  static constexpr unsigned first = First;
  static constexpr unsigned last = Last;
  static constexpr std::size_t count = Last - First + 1;
  static constexpr bool contains(unsigned n) { return n >= First && n <= Last; }
  static constexpr std::size_t index_of(unsigned n) { return n - First; }
};

template <unsigned N>
using Version = std::integral_constant<unsigned, N>;

// std::variant<Of<First>, ..., Of<Last>>.
template <class R, template <unsigned> class Of>
struct AlternativesOf {
  template <std::size_t... I>
  static auto make(std::index_sequence<I...>) -> std::variant<Of<R::first + static_cast<unsigned>(I)>...>;
  using type = decltype(make(std::make_index_sequence<R::count>{}));
};
template <class R, template <unsigned> class Of>
using Alternatives = typename AlternativesOf<R, Of>::type;

// Calls f(Version<N>{}) for N = R::first + index; every call must give the
// same type. One jump through a table, whatever the number of versions.
template <class R, class F>
decltype(auto) with_version(std::size_t index, F&& f) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> decltype(auto) {
    using Result = decltype(f(Version<R::first>{}));
    using Fn = Result (*)(F&);
    static constexpr Fn table[] = {
        +[](F& g) -> Result { return g(Version<R::first + static_cast<unsigned>(I)>{}); }...};
    return table[index](f);
  }(std::make_index_sequence<R::count>{});
}

}  // namespace kvl::versioned
