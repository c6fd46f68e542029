// The operations of the media families' front end (family.hpp), written
// once. Included only by the source file of a family's front end, which
// instantiates media::FrontEnd<Family> there.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvl/error/error.hpp"
#include "kvl/json/error.hpp"
#include "kvl/json/json.hpp"
#include "kvl/media/family.hpp"

namespace kvl::media {

namespace front_end_detail {

// fn.template operator()<index>(), for the index among Ns.
template <class Result, std::size_t... N, class Fn>
Result dispatch(std::size_t index, std::index_sequence<N...>, Fn&& fn) {
  Result result;
  ((index == N ? (void)(result = fn.template operator()<N>()) : (void)0), ...);
  return result;
}

template <class Compute>
constexpr auto kVersions = std::make_index_sequence<Compute::kLatest + 1>();

}  // namespace front_end_detail

template <class F>
template <class Fn>
auto FrontEnd<F>::guarded(Fn&& fn) {
  try {
    return fn();
  } catch (const json::Error& e) {
    throw error::CompileError(e);
  }
}

template <class F>
typename FrontEnd<F>::Vud FrontEnd<F>::read(std::string_view text) {
  return guarded([&] { return json::from_text<Vud>(text); });
}

template <class F>
typename FrontEnd<F>::Vud FrontEnd<F>::read_bytes(std::string_view bytes) {
  return guarded([&] { return json::from_bytes<Vud>(bytes); });
}

template <class F>
std::string FrontEnd<F>::write(const Vud& vud) {
  return guarded([&] { return json::to_string(vud); });
}

template <class F>
typename FrontEnd<F>::Vud FrontEnd<F>::create(Create payload) {
  return front_end_detail::dispatch<Vud>(payload.index(), front_end_detail::kVersions<Compute>, [&]<std::size_t N>() {
    return Version<N>::create_wrapper(std::get<N>(std::move(payload)));
  });
}

template <class F>
std::string FrontEnd<F>::create_serialized(std::string_view input) {
  return write(create(guarded([&] { return json::from_text<Create>(input); })));
}

template <class F>
::data_room::DataRoom FrontEnd<F>::compile(const Vud& vud) {
  return compile_body(vud.inner());
}

template <class F>
typename FrontEnd<F>::Encoded FrontEnd<F>::compile_serialized(std::string_view input) {
  return compile_body_serialized(read(input).inner());
}

template <class F>
::data_room::DataRoom FrontEnd<F>::compile_body(const Body& body) {
  const Compute& compute = known_compute(body);
  return front_end_detail::dispatch<::data_room::DataRoom>(
      compute.index(), front_end_detail::kVersions<Compute>,
      [&]<std::size_t N>() { return Version<N>::compile(std::get<N>(compute), body.features, body.consumes); });
}

template <class F>
typename FrontEnd<F>::Encoded FrontEnd<F>::compile_body_serialized(const Body& body) {
  const Compute& compute = known_compute(body);
  return front_end_detail::dispatch<Encoded>(compute.index(), front_end_detail::kVersions<Compute>,
                                             [&]<std::size_t N>() -> Encoded {
                                               return Version<N>::compile_serialized(std::get<N>(compute),
                                                                                     body.features, body.consumes);
                                             });
}

template <class F>
std::vector<std::string> FrontEnd<F>::features_serialized(std::string_view input) {
  return std::move(read(input).inner().features);
}

template <class F>
std::string FrontEnd<F>::requirements_serialized(std::string_view input) {
  const Vud vud = read(input);
  return guarded([&] { return json::to_string(vud.inner().consumes); });
}

template <class F>
typename FrontEnd<F>::Vud FrontEnd<F>::convert_any_to_latest(Vud vud) {
  auto& inner = vud.inner();
  Compute* compute = inner.compute.known();
  if (compute == nullptr) throw error::CompileError("Cannot convert an unknown compute payload to a next version");
  *compute = front_end_detail::dispatch<Compute>(compute->index(), front_end_detail::kVersions<Compute>,
                                                 [&]<std::size_t N>() {
                                                   return upgrade_from<N>(std::get<N>(std::move(*compute)));
                                                 });
  return vud;
}

template <class F>
const typename FrontEnd<F>::Compute& FrontEnd<F>::known_compute(const Body& body) {
  const Compute* compute = body.compute.known();
  if (compute == nullptr) throw error::CompileError(F::kUnknownCompute);
  return *compute;
}

template <class F>
template <std::size_t N>
typename FrontEnd<F>::Compute FrontEnd<F>::upgrade_from(typename Version<N>::Compute&& compute) {
  if constexpr (N == Compute::kLatest) {
    return Compute(std::in_place_index<N>, std::move(compute));
  } else {
    return upgrade_from<N + 1>(typename Version<N + 1>::Compute(std::move(compute)));
  }
}

}  // namespace kvl::media
