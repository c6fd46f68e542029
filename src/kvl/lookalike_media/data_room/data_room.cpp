#include "kvl/lookalike_media/data_room/data_room.hpp"

#include <utility>

#include "kvl/lookalike_media/legacy/compiler.hpp"
#include "kvl/media/front_end.hpp"

namespace kvl::lookalike_media::data_room {
namespace {

// The records and versions of a "v3" room's body, for the operations on it:
// every compute version of the range is a version of the one engine
// (engine::Version<N>), and what it does differently is its row of
// engine::VersionTraits (engine/versions.cpp).
struct Family {
  using Vud = LookalikeMediaDataRoom;
  using Body = LookalikeMediaVudWrapper;
  using Compute = LookalikeMediaVudCompute;
  using Create = CreateLookalikeMediaVudCompute;
  template <std::size_t N>
  using Version = engine::Version<N>;
  static constexpr const char* kUnknownCompute =
      "Encountered an unknown compute version that is not known to this version of the compiler";
};
using Operations = media::FrontEnd<Family>;

// f(flat room) for a flat room of any version, g(body) for a "v3" room.
template <class Flat, class Body>
auto on_room(const LookalikeMediaDataRoom& room, Flat&& flat, Body&& body) {
  return room.visit_version([&](auto n, const auto& content) {
    if constexpr (decltype(n)::value == kWrapperVersion)
      return body(content);
    else
      return flat(n, content);
  });
}

}  // namespace

LookalikeMediaDataRoom read_room(std::string_view text) { return Operations::read(text); }
LookalikeMediaDataRoom read_room_bytes(std::string_view bytes) { return Operations::read_bytes(bytes); }

LookalikeMediaDataRoom create(CreateLookalikeMediaDataRoom input) {
  return std::move(input).visit_version([](auto n, auto&& content) -> LookalikeMediaDataRoom {
    if constexpr (decltype(n)::value == kWrapperVersion)
      return Operations::create(std::move(content));
    else
      return LookalikeMediaDataRoom::of<decltype(n)::value>(std::move(content));
  });
}

std::vector<std::string> features(const LookalikeMediaDataRoom& room) {
  if (const LookalikeMediaVudWrapper* body = room.wrapper()) return body->features;
  return {"GENERATE_INSIGHTS_COMPUTATION"};
}

feature::Requirements requirements(const LookalikeMediaDataRoom& room) {
  return on_room(
      room, [](auto, const auto& flat) { return engine::consumer_list(flat.matchingIdFormat, flat.hashMatchingIdWith); },
      [](const LookalikeMediaVudWrapper& body) { return body.consumes; });
}

feature::RequirementList consumed_datasets(const LookalikeMediaDataRoom& room) {
  const feature::Requirements all = requirements(room);
  auto datasets = [](const std::vector<feature::RequirementFlag>& flags) {
    std::vector<std::string> names;
    for (const feature::RequirementFlag& flag : flags) {
      const feature::RequirementFlagValue* value = flag.details.known();
      if (value != nullptr && value->kind() == feature::RequirementFlagValue::Dataset) names.push_back(flag.name);
    }
    return names;
  };
  return feature::RequirementList{datasets(all.optional), datasets(all.required)};
}

::data_room::DataRoom compile(const LookalikeMediaDataRoom& room) {
  return on_room(
      room, [](auto n, const auto& flat) { return legacy::compile_room(decltype(n)::value, flat); },
      [](const LookalikeMediaVudWrapper& body) { return Operations::compile_body(body); });
}

std::string create_serialized(std::string_view input) {
  return Operations::write(
      create(Operations::guarded([&] { return json::from_text<CreateLookalikeMediaDataRoom>(input); })));
}

room_encoding::EncodedRoom compile_serialized(std::string_view input) {
  return on_room(
      read_room(input),
      [](auto n, const auto& flat) { return legacy::compile_room_serialized(decltype(n)::value, flat); },
      [](const LookalikeMediaVudWrapper& body) { return Operations::compile_body_serialized(body); });
}

std::vector<std::string> features_serialized(std::string_view input) { return features(read_room(input)); }

std::string consumed_datasets_serialized(std::string_view input) {
  return Operations::guarded([&] { return json::to_string(consumed_datasets(read_room(input))); });
}

}  // namespace kvl::lookalike_media::data_room

// The JSON reading and writing steps of the records declared in vud.hpp,
// made once here for every file that reads or writes them.
KVL_JSON_STEPS_HERE(kvl::lookalike_media::data_room::LookalikeMediaVudCompute);
KVL_JSON_STEPS_HERE(kvl::lookalike_media::data_room::LookalikeMediaVudComputeOrUnknown);
KVL_JSON_STEPS_HERE(kvl::lookalike_media::data_room::LookalikeMediaVudWrapper);
KVL_JSON_STEPS_HERE(kvl::lookalike_media::data_room::LookalikeMediaDataRoom);
