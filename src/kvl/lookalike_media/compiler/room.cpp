#include "kvl/lookalike_media/compiler/room.hpp"

#include <utility>

#include "kvl/error/error.hpp"
#include "kvl/lookalike_media/legacy/compiler.hpp"
#include "kvl/proto/arena.hpp"
#include "kvl/proto/codec.hpp"

namespace kvl::lookalike_media::compiler {
namespace {

using feature::RequirementFlag;
using feature::RequirementFlagValue;

RequirementFlag dataset_flag(std::string name) { return RequirementFlag{std::move(name), RequirementFlagValue::dataset()}; }

template <class Stored, class Create>
Stored stored_compute(Create&& c) {
  Stored s;
  s.id = std::move(c.id);
  s.name = std::move(c.name);
  s.main_publisher_email = std::move(c.main_publisher_email);
  s.main_advertiser_email = std::move(c.main_advertiser_email);
  s.publisher_emails = std::move(c.publisher_emails);
  s.advertiser_emails = std::move(c.advertiser_emails);
  s.observer_emails = std::move(c.observer_emails);
  s.agency_emails = std::move(c.agency_emails);
  if constexpr (std::decay_t<Create>::kVersion >= 1) {
    s.enable_debug_mode = c.enable_debug_mode;
    s.model_evaluation = std::move(c.model_evaluation);
  }
  s.matching_id_format = c.matching_id_format;
  s.hash_matching_id_with = c.hash_matching_id_with;
  s.authentication_root_certificate_pem = std::move(c.authentication_root_certificate_pem);
  s.driver_enclave_specification = std::move(c.driver_enclave_specification);
  s.python_enclave_specification = std::move(c.python_enclave_specification);
  s.rate_limit_publish_data_window_seconds =
      c.rate_limit_publish_data_window_seconds.value_or(v3::compute::kDefaultRateLimitWindowSeconds);
  s.rate_limit_publish_data_num_per_window =
      c.rate_limit_publish_data_num_per_window.value_or(v3::compute::kDefaultRateLimitNumPerWindow);
  return s;
}

template <class Create>
v3::LookalikeMediaVudWrapper create_v3(Create c) {
  constexpr int version = Create::kVersion;
  v3::LookalikeMediaVudWrapper room;
  std::vector<std::string>& features = room.features;
  if (c.enable_audit_log_retrieval) features.emplace_back("ENABLE_AUDIT_LOG_RETRIEVAL");
  if (c.enable_dev_computations) features.emplace_back("ENABLE_DEV_COMPUTATIONS");
  if (c.enable_rate_limiting_on_publish_dataset.value_or(true)) {
    features.emplace_back("ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET");
  }
  if constexpr (version >= 1) {
    features.emplace_back("ENABLE_TIMER_REPORT");
    if (c.model_evaluation.has_value()) features.emplace_back("ENABLE_MODEL_PERFORMANCE_EVALUATION");
    if (c.enable_debug_mode) features.emplace_back("ENABLE_DEBUG_MODE");
  }
  features.emplace_back("GENERATE_INSIGHTS_COMPUTATION");
  if constexpr (version >= 3) features.emplace_back("NOISY_OUTPUTS");

  room.consumes = legacy_consumer_list(c.matching_id_format, c.hash_matching_id_with);
  if constexpr (version >= 1) room.consumes.optional.push_back(RequirementFlag::from_supported("MULTIPLE_MATCHING_ID"));

  using Stored = std::variant_alternative_t<version, v3::compute::LookalikeMediaVudCompute::variant>;
  room.compute.known.emplace(std::in_place_index<version>, stored_compute<Stored>(std::move(c)));
  return room;
}

}  // namespace

feature::Requirements legacy_consumer_list(format_types::v0::FormatType format,
                                           std::optional<format_types::v0::HashingAlgorithm> hashing) {
  feature::Requirements requirements;
  requirements.optional.push_back(dataset_flag("DEMOGRAPHICS_DATA"));
  requirements.optional.push_back(dataset_flag("EMBEDDINGS_DATA"));
  requirements.required.push_back(dataset_flag("MATCHING_DATA"));
  requirements.required.push_back(dataset_flag("SEGMENTS_DATA"));
  RequirementFlag format_flag = RequirementFlag::from_matching_id_format(format);
  RequirementFlag hashing_flag = RequirementFlag::from_matching_id_hashing_algorithm(hashing);
  requirements.required.push_back(std::move(format_flag));
  requirements.required.push_back(std::move(hashing_flag));
  return requirements;
}

LookalikeMediaDataRoom LookalikeMediaDataRoom::create(CreateLookalikeMediaDataRoom input) {
  return std::visit(
      [](auto&& content) -> LookalikeMediaDataRoom {
        using T = std::decay_t<decltype(content)>;
        if constexpr (std::is_same_v<T, v3::compute::CreateLookalikeMediaVudCompute>) {
          return std::visit([](auto&& record) -> LookalikeMediaDataRoom { return create_v3(std::move(record)); },
                            std::move(static_cast<typename T::variant&>(content)));
        } else {
          return LookalikeMediaDataRoom(std::move(content));
        }
      },
      std::move(static_cast<CreateLookalikeMediaDataRoom::variant&>(input)));
}

std::vector<std::string> LookalikeMediaDataRoom::get_features() const {
  if (const auto* wrapper = std::get_if<3>(this)) return wrapper->features;
  return {"GENERATE_INSIGHTS_COMPUTATION"};
}

feature::Requirements LookalikeMediaDataRoom::get_requirements() const {
  return std::visit(
      [](const auto& room) -> feature::Requirements {
        if constexpr (std::is_same_v<std::decay_t<decltype(room)>, v3::LookalikeMediaVudWrapper>) {
          return room.consumes;
        } else {
          return legacy_consumer_list(room.matching_id_format, room.hash_matching_id_with);
        }
      },
      static_cast<const variant&>(*this));
}

feature::RequirementList LookalikeMediaDataRoom::get_consumed_datasets() const {
  const feature::Requirements requirements = get_requirements();
  auto datasets = [](const std::vector<RequirementFlag>& flags) {
    std::vector<std::string> names;
    for (const RequirementFlag& flag : flags) {
      const RequirementFlagValue* value = flag.details.known();
      if (value != nullptr && value->kind() == RequirementFlagValue::Dataset) names.push_back(flag.name);
    }
    return names;
  };
  return feature::RequirementList{datasets(requirements.optional), datasets(requirements.required)};
}

data_room::DataRoom compile_lookalike_media_data_room(const LookalikeMediaDataRoom& room) {
  if (const auto* wrapper = std::get_if<3>(&room)) {
    return v3::compute::compile_data_room_compute(wrapper->compute, room.get_features(), room.get_requirements());
  }
  if (const auto* flat = std::get_if<0>(&room)) return v0::compile_lookalike_media_data_room_v0(*flat);
  if (const auto* flat = std::get_if<1>(&room)) return v1::compile_lookalike_media_data_room_v1(*flat);
  return v2::compile_lookalike_media_data_room_v2(std::get<2>(room));
}

LookalikeMediaDataRoom read_room(std::string_view text) {
  try {
    return kvl::json::from_text<LookalikeMediaDataRoom>(text);
  } catch (const kvl::json::Error& e) {
    throw error::CompileError(e);
  }
}

std::string create_lookalike_media_data_room_serialized(std::string_view input) {
  CreateLookalikeMediaDataRoom create;
  try {
    create = kvl::json::from_text<CreateLookalikeMediaDataRoom>(input);
  } catch (const kvl::json::Error& e) {
    throw error::CompileError(e);
  }
  return kvl::json::to_string(LookalikeMediaDataRoom::create(std::move(create)));
}

std::string compile_lookalike_media_data_room_serialized(std::string_view input) {
  // The room's message tree lives only until it is encoded: its objects are
  // cut from a few arena chunks and released with them.
  proto::detail::MessageArena arena;
  return proto::encode_length_delimited(compile_lookalike_media_data_room(read_room(input)));
}

std::vector<std::string> get_lookalike_media_data_room_features_serialized(std::string_view input) {
  return read_room(input).get_features();
}

std::string get_lookalike_media_data_room_consumed_datasets_serialized(std::string_view input) {
  return kvl::json::to_string(read_room(input).get_consumed_datasets());
}

}  // namespace kvl::lookalike_media::compiler
