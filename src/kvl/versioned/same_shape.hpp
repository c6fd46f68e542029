// The upgrade of a record to the next version when both versions' records
// are one shape: the same fields under the same keys, in the same order,
// and nested records, lists, optionals and variants of the same shape in
// turn. Written once over the JSON declarations of the two records.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kvl/json/json.hpp"

namespace kvl::versioned {

namespace same_shape_detail {

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class... Ts>
std::variant<Ts...>* variant_base(std::variant<Ts...>*);
template <class T>
concept VariantBased = requires { variant_base(static_cast<T*>(nullptr)); };
template <class T>
using variant_of = std::remove_pointer_t<decltype(variant_base(static_cast<T*>(nullptr)))>;

template <class T>
concept Record = requires { std::tuple_size<std::remove_cvref_t<decltype(T::kvl_json().fields)>>::value; };

constexpr bool same_text(const char* a, const char* b) { return std::string_view(a) == std::string_view(b); }

}  // namespace same_shape_detail

// `from` as the record To of the same shape; the values are moved.
template <class To, class From>
To same_shape(From from) {
  namespace d = same_shape_detail;
  if constexpr (std::is_same_v<To, From>) {
    return from;
  } else if constexpr (d::is_vector<To>::value && d::is_vector<From>::value) {
    To out;
    out.reserve(from.size());
    for (auto& item : from) out.push_back(same_shape<typename To::value_type>(std::move(item)));
    return out;
  } else if constexpr (d::is_optional<To>::value && d::is_optional<From>::value) {
    if (!from) return To{};
    return To(same_shape<typename To::value_type>(std::move(*from)));
  } else if constexpr (d::VariantBased<To> && d::VariantBased<From>) {
    using TV = d::variant_of<To>;
    using FV = d::variant_of<From>;
    static_assert(std::variant_size_v<TV> == std::variant_size_v<FV>, "variants of different shapes");
    return [&]<std::size_t... I>(std::index_sequence<I...>) -> To {
      using Fn = To (*)(FV&);
      static constexpr Fn table[] = {+[](FV& v) -> To {
        return To(std::in_place_index<I>,
                  same_shape<std::variant_alternative_t<I, TV>>(std::get<I>(std::move(v))));
      }...};
      return table[from.index()](static_cast<FV&>(from));
    }(std::make_index_sequence<std::variant_size_v<FV>>{});
  } else {
    static_assert(d::Record<To> && d::Record<From>, "records of different shapes");
    constexpr auto to = To::kvl_json();
    constexpr auto of = From::kvl_json();
    constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(to.fields)>>;
    static_assert(count == std::tuple_size_v<std::remove_cvref_t<decltype(of.fields)>>,
                  "records with different numbers of fields");
    To out;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      static_assert((d::same_text(std::get<I>(to.fields).key, std::get<I>(of.fields).key) && ...),
                    "records whose fields differ in their keys");
      ((out.*(std::get<I>(to.fields).member) =
            same_shape<typename std::remove_cvref_t<decltype(std::get<I>(to.fields))>::member_type>(
                std::move(from.*(std::get<I>(of.fields).member)))),
       ...);
    }(std::make_index_sequence<count>{});
    return out;
  }
}

}  // namespace kvl::versioned
