#include "kvl/ab_media/data_room/data_room.hpp"

#include <utility>

#include "kvl/error/error.hpp"
#include "kvl/json/error.hpp"
#include "kvl/proto/codec.hpp"

namespace kvl::ab_media::data_room {

namespace {

template <std::size_t N>
[[noreturn]] void not_built(const char* what) {
  throw error::CompileError(std::string("Audience builder compute version ") + ComputeVersion<N>::tag + " cannot be " +
                            what + " yet");
}

template <std::size_t N>
AbMediaVud create_version(typename ComputeVersion<N>::Create&& payload) {
  if constexpr (ComputeVersion<N>::create == nullptr) {
    not_built<N>("created");
  } else {
    return ComputeVersion<N>::create(std::move(payload));
  }
}

template <std::size_t N>
::data_room::DataRoom compile_version(const typename ComputeVersion<N>::Compute& compute, const Features& features,
                                      const ConsumerRequirements& consumes) {
  if constexpr (ComputeVersion<N>::compile == nullptr) {
    not_built<N>("compiled");
  } else {
    return ComputeVersion<N>::compile(compute, features, consumes);
  }
}

template <std::size_t N>
std::string compile_version_serialized(const typename ComputeVersion<N>::Compute& compute, const Features& features,
                                       const ConsumerRequirements& consumes) {
  if constexpr (requires { ComputeVersion<N>::compile_serialized; }) {
    return ComputeVersion<N>::compile_serialized(compute, features, consumes);
  } else {
    return proto::encode_length_delimited(compile_version<N>(compute, features, consumes));
  }
}

template <std::size_t... N>
std::string compile_serialized_dispatch(const AbMediaCompute& compute, const AbMediaVudInner& inner,
                                        std::index_sequence<N...>) {
  std::string result;
  ((compute.index() == N
        ? (void)(result = compile_version_serialized<N>(std::get<N>(compute), inner.features, inner.consumes))
        : (void)0),
   ...);
  return result;
}

template <std::size_t... N>
AbMediaVud create_dispatch(CreateAbMediaVud&& payload, std::index_sequence<N...>) {
  AbMediaVud result;
  ((payload.index() == N ? (void)(result = create_version<N>(std::get<N>(std::move(payload)))) : (void)0), ...);
  return result;
}

template <std::size_t... N>
::data_room::DataRoom compile_dispatch(const AbMediaCompute& compute, const AbMediaVudInner& inner,
                                       std::index_sequence<N...>) {
  ::data_room::DataRoom result;
  ((compute.index() == N ? (void)(result = compile_version<N>(std::get<N>(compute), inner.features, inner.consumes))
                         : (void)0),
   ...);
  return result;
}

// One step per version, never skipping one: every field moves unchanged.
template <std::size_t N>
AbMediaCompute upgrade_from(typename ComputeVersion<N>::Compute&& compute) {
  if constexpr (N == AbMediaCompute::kLatest) {
    return AbMediaCompute(std::in_place_index<N>, std::move(compute));
  } else {
    return upgrade_from<N + 1>(typename ComputeVersion<N + 1>::Compute(std::move(compute)));
  }
}

template <std::size_t... N>
AbMediaCompute upgrade_dispatch(AbMediaCompute&& compute, std::index_sequence<N...>) {
  AbMediaCompute result;
  ((compute.index() == N ? (void)(result = upgrade_from<N>(std::get<N>(std::move(compute)))) : (void)0), ...);
  return result;
}

constexpr auto kVersions = std::make_index_sequence<AbMediaCompute::kLatest + 1>();

}  // namespace

AbMediaVud read_vud(std::string_view text) {
  try {
    return json::from_text<AbMediaVud>(text);
  } catch (const json::Error& e) {
    throw error::CompileError(e);
  }
}

AbMediaVud read_vud_bytes(std::string_view bytes) {
  try {
    return json::from_bytes<AbMediaVud>(bytes);
  } catch (const json::Error& e) {
    throw error::CompileError(e);
  }
}

std::string write_vud(const AbMediaVud& vud) {
  try {
    return json::to_string(vud);
  } catch (const json::Error& e) {
    throw error::CompileError(e);
  }
}

AbMediaVud create(CreateAbMediaVud payload) { return create_dispatch(std::move(payload), kVersions); }

std::string create_serialized(std::string_view input) {
  CreateAbMediaVud payload;
  try {
    payload = json::from_text<CreateAbMediaVud>(input);
  } catch (const json::Error& e) {
    throw error::CompileError(e);
  }
  return write_vud(create(std::move(payload)));
}

::data_room::DataRoom compile(const AbMediaVud& vud) {
  const auto& inner = vud.inner();
  const AbMediaCompute* compute = inner.compute.known();
  if (compute == nullptr) throw error::CompileError("Unknown media insights computation definition");
  return compile_dispatch(*compute, inner, kVersions);
}

std::string compile_serialized(std::string_view input) {
  const AbMediaVud vud = read_vud(input);
  const auto& inner = vud.inner();
  const AbMediaCompute* compute = inner.compute.known();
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

AbMediaVud convert_any_to_latest(AbMediaVud vud) {
  auto& inner = vud.inner();
  AbMediaCompute* compute = inner.compute.known();
  if (compute == nullptr) throw error::CompileError("Cannot convert an unknown compute payload to a next version");
  *compute = upgrade_dispatch(std::move(*compute), kVersions);
  return vud;
}

}  // namespace kvl::ab_media::data_room
