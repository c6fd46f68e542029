// Helpers of the versioned dispatch: running a callable with the version
// index of a versioned value as a compile-time constant.
#pragma once

#include <cstddef>
#include <utility>
#include <variant>

#include "kvl/data_science/versions.hpp"

namespace kvl::data_science::detail {

// Calls f(std::integral_constant<unsigned, N>{}) for N = kOldestVersion + index.
template <class F>
decltype(auto) with_version(std::size_t index, F&& f) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> decltype(auto) {
    using R = decltype(f(std::integral_constant<unsigned, kOldestVersion>{}));
    using Fn = R (*)(F&);
    static constexpr Fn table[] = {+[](F& g) -> R {
      return g(std::integral_constant<unsigned, kOldestVersion + static_cast<unsigned>(I)>{});
    }...};
    return table[index](f);
  }(std::make_index_sequence<kNewestVersion - kOldestVersion + 1>{});
}

}  // namespace kvl::data_science::detail
