#include "kvl/media_insights/data_room/data_room.hpp"

#include <utility>

#include "kvl/error/error.hpp"
#include "kvl/json/error.hpp"
#include "kvl/proto/codec.hpp"

namespace kvl::media_insights::data_room {

namespace {

template <std::size_t N>
[[noreturn]] void not_built(const char* what) {
  throw error::CompileError(std::string("Media insights compute version ") + ComputeVersion<N>::tag + " cannot be " +
                            what + " yet");
}

template <std::size_t N>
MediaInsightsVud create_version(typename ComputeVersion<N>::Create&& payload) {
  // A plain test, not `if constexpr`: with the undefined-behaviour sanitizer
  // GCC does not take a function's address compared with nullptr as a
  // constant.
  if (ComputeVersion<N>::create == nullptr) not_built<N>("created");
  return ComputeVersion<N>::create(std::move(payload));
}

template <std::size_t N>
::data_room::DataRoom compile_version(const typename ComputeVersion<N>::Compute& compute, const Features& features,
                                      const compatibility::ConsumerRequirements& consumes) {
  if (ComputeVersion<N>::compile == nullptr) not_built<N>("compiled");  // as in create_version
  return ComputeVersion<N>::compile(compute, features, consumes);
}

template <std::size_t N>
std::string compile_version_serialized(const typename ComputeVersion<N>::Compute& compute, const Features& features,
                                       const compatibility::ConsumerRequirements& consumes) {
  if constexpr (requires { ComputeVersion<N>::compile_serialized; }) {
    return ComputeVersion<N>::compile_serialized(compute, features, consumes);
  } else {
    return proto::encode_length_delimited(compile_version<N>(compute, features, consumes));
  }
}

template <std::size_t... N>
std::string compile_serialized_dispatch(const MediaInsightsCompute& compute, const MediaInsightsVudInner& inner,
                                        std::index_sequence<N...>) {
  std::string result;
  ((compute.index() == N
        ? (void)(result = compile_version_serialized<N>(std::get<N>(compute), inner.features, inner.consumes))
        : (void)0),
   ...);
  return result;
}

template <std::size_t... N>
MediaInsightsVud create_dispatch(CreateMediaInsightsVud&& payload, std::index_sequence<N...>) {
  MediaInsightsVud result;
  ((payload.index() == N ? (void)(result = create_version<N>(std::get<N>(std::move(payload)))) : (void)0), ...);
  return result;
}

template <std::size_t... N>
::data_room::DataRoom compile_dispatch(const MediaInsightsCompute& compute, const MediaInsightsVudInner& inner,
                                       std::index_sequence<N...>) {
  ::data_room::DataRoom result;
  ((compute.index() == N ? (void)(result = compile_version<N>(std::get<N>(compute), inner.features, inner.consumes))
                         : (void)0),
   ...);
  return result;
}

template <std::size_t N>
MediaInsightsCompute upgrade_from(typename ComputeVersion<N>::Compute&& compute) {
  if constexpr (N == MediaInsightsCompute::kLatest) {
    return MediaInsightsCompute(std::in_place_index<N>, std::move(compute));
  } else {
    return upgrade_from<N + 1>(upgrade_step<N>(std::move(compute)));
  }
}

template <std::size_t... N>
MediaInsightsCompute upgrade_dispatch(MediaInsightsCompute&& compute, std::index_sequence<N...>) {
  MediaInsightsCompute result;
  ((compute.index() == N ? (void)(result = upgrade_from<N>(std::get<N>(std::move(compute)))) : (void)0), ...);
  return result;
}

constexpr auto kVersions = std::make_index_sequence<MediaInsightsCompute::kLatest + 1>();

}  // namespace

MediaInsightsVud read_vud(std::string_view text) {
  try {
    return json::from_text<MediaInsightsVud>(text);
  } catch (const json::Error& e) {
    throw error::CompileError(e);
  }
}

MediaInsightsVud read_vud_bytes(std::string_view bytes) {
  try {
    return json::from_bytes<MediaInsightsVud>(bytes);
  } catch (const json::Error& e) {
    throw error::CompileError(e);
  }
}

std::string write_vud(const MediaInsightsVud& vud) {
  try {
    return json::to_string(vud);
  } catch (const json::Error& e) {
    throw error::CompileError(e);
  }
}

MediaInsightsVud create(CreateMediaInsightsVud payload) { return create_dispatch(std::move(payload), kVersions); }

std::string create_serialized(std::string_view input) {
  CreateMediaInsightsVud payload;
  try {
    payload = json::from_text<CreateMediaInsightsVud>(input);
  } catch (const json::Error& e) {
    throw error::CompileError(e);
  }
  return write_vud(create(std::move(payload)));
}

::data_room::DataRoom compile(const MediaInsightsVud& vud) {
  const auto& inner = vud.inner();
  const MediaInsightsCompute* compute = inner.compute.known();
  if (compute == nullptr) throw error::CompileError("Unknown media insights computation definition");
  return compile_dispatch(*compute, inner, kVersions);
}

std::string compile_serialized(std::string_view input) {
  const MediaInsightsVud vud = read_vud(input);
  const auto& inner = vud.inner();
  const MediaInsightsCompute* compute = inner.compute.known();
  if (compute == nullptr) throw error::CompileError("Unknown media insights computation definition");
  return compile_serialized_dispatch(*compute, inner, kVersions);
}

std::vector<std::string> get_features_serialized(std::string_view input) {
  return std::move(read_vud(input).inner().features);
}

std::string get_requirements_serialized(std::string_view input) {
  auto vud = read_vud(input);
  try {
    return json::to_string(vud.inner().consumes);
  } catch (const json::Error& e) {
    throw error::CompileError(e);
  }
}

MediaInsightsVud convert_any_to_latest(MediaInsightsVud vud) {
  auto& inner = vud.inner();
  MediaInsightsCompute* compute = inner.compute.known();
  if (compute == nullptr) throw error::CompileError("Cannot convert an unknown compute payload to a next version");
  *compute = upgrade_dispatch(std::move(*compute), kVersions);
  return vud;
}

}  // namespace kvl::media_insights::data_room
