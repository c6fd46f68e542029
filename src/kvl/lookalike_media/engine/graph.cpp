// The node graph of lookalike rooms of every version, and the compile
// entries that finish it into a data room or its bytes.
#include <utility>

#include "kvl/error/error.hpp"
#include "kvl/json/error.hpp"
#include "kvl/json/json.hpp"
#include "kvl/lookalike_media/engine/config_file.hpp"
#include "kvl/lookalike_media/engine/context.hpp"
#include "kvl/media/records/advertiser_validation_config.hpp"
#include "kvl/validation/entry_points.hpp"
#include "kvl/validation/v2/validation.hpp"

namespace kvl::lookalike_media::engine {

LookalikeCompiler::LookalikeCompiler(const VersionTraits& version_traits, const ComputeView& compute_view,
                                     const Features& room_features)
    // the largest graph has 83 elements before its participants'
    : RoomBuilder(compute_view, room_features, 96), traits(version_traits), fixed(fixed_parts(version_traits)) {
  // What lookalike rooms check and write otherwise than the other media
  // families: no data partner role, the role checks' lists quoted as a
  // message's debug text does, the shared e-mail named by the version, and
  // the containers' logs kept only where the version follows the debug mode.
  data_partner_role = false;
  list_quoting = media::compile::ListQuoting::DebugText;
  shared_email = traits.shared_email;
  audit_log_ = has("ENABLE_AUDIT_LOG_RETRIEVAL");
  dev_computations_ = has("ENABLE_DEV_COMPUTATIONS");
  if (traits.debug_and_evaluation) {
    model_evaluation_ = has("ENABLE_MODEL_PERFORMANCE_EVALUATION");
    debug_mode_ = has("ENABLE_DEBUG_MODE");
  }
  container_logs = debug_mode_;
}

void LookalikeCompiler::add_step(const FixedStep& step) {
  add_encoded_static_node(step.script.node, step.script.configuration);
  add_fixed_container(step.container[container_logs]);
}

void LookalikeCompiler::add_datasets() {
  // The audiences table is validated, hashed matching ids as SHA-256 hex.
  const auto audiences = media::records::advertiser_validation_config(
      compute.hash_matching_id ? format_types::v0::FormatType::HashSha256Hex : compute.matching_id_format,
      traits.unique_audience_rows ? media::records::AudienceRows::UniquePerMatchingIdAndType
                                  : media::records::AudienceRows::Any);
  const bool limited = traits.rate_limited_leaves;
  add_leaf("audiences", true, limited);
  if (streams_elements()) {
    // The pipeline made once, with the room's configuration of the table.
    const proto::Blob configuration[] = {room_encoding::static_content_configuration(
        validation::validation_config_file_content(audiences))};
    add_fixed_part(fixed.audiences_validation, configuration);
  } else {
    validation::v2::add_nodes_for_validation(elements, validation_index_, "audiences", "audiences", audiences,
                                             driver_attestation_id, driver_worker_protocol, python_attestation_id,
                                             python_worker_protocol);
  }
  add_leaf("matching", true, limited);
  add_leaf("segments", true, limited);
  add_leaf("demographics", false, limited);
  add_leaf("embeddings", false, limited);
  add_leaf("activated_audiences.json", false, limited && traits.rate_limited_activated_audiences);
}

void LookalikeCompiler::add_ingestions() {
  for (const FixedStep& step : fixed.ingestions) add_step(step);
  if (traits.separate_audience_ingestion) add_fixed_container(fixed.report);
}

void LookalikeCompiler::add_configuration_file() {
  if (!traits.room_configuration) {
    add_static_node("media_data_room_config.json", "{}");
    return;
  }
  const RoomConfiguration config{compute.model_evaluation ? std::optional(*compute.model_evaluation) : std::nullopt,
                                 compute.enable_debug_mode};
  std::string text;
  try {
    text = json::to_string(config);
  } catch (const json::Error& e) {
    throw error::CompileError(e);
  }
  add_static_node("lm_vud_config.json", text);
}

void LookalikeCompiler::add_computations() {
  for (std::size_t i = 0; i < traits.computations.size(); ++i) {
    const FixedStep& step = fixed.computations[i];
    add_encoded_static_node(step.script.node, step.script.configuration);
    if (std::string_view(traits.computations[i].name) == "get_lookalike_audience")
      add_parameter_node("requested_audience.json");
    add_fixed_container(step.container[container_logs]);
  }
}

void LookalikeCompiler::add_model_quality_report() { add_step(fixed.model_quality_report); }

void LookalikeCompiler::add_debug_nodes() {
  for (const FixedContainer& node : fixed.debug_nodes) add_fixed_container(node);
  if (enable_model_performance_evaluation())
    for (const FixedContainer& node : fixed.model_quality_debug_nodes) add_fixed_container(node);
  add_fixed_permissions(fixed.debug_grants);
  if (enable_model_performance_evaluation()) add_fixed_permissions(fixed.model_quality_debug_grants);
}

void LookalikeCompiler::add_grants() {
  add_fixed_permissions(fixed.main_grants);
  if (enable_model_performance_evaluation()) add_fixed_permissions(fixed.model_quality_grants);
  if (enable_audit_log_retrieval()) add_fixed_permissions(fixed.audit_grants);
  if (enable_dev_computations()) add_fixed_permissions(fixed.development_grants);
}

void LookalikeCompiler::add_compute_nodes() {
  add_attestation_elements();
  add_datasets();
  add_ingestions();
  add_encoded_static_node(fixed.package.node, fixed.package.configuration);
  add_configuration_file();
  add_computations();
  if (enable_model_performance_evaluation()) add_model_quality_report();
  if (enable_debug_mode()) add_debug_nodes();
  add_grants();
  add_authentication_method();
}

::data_room::DataRoom compile(const VersionTraits& traits, const ComputeView& compute, const Features& features) {
  LookalikeCompiler context(traits, compute, features);
  context.add_compute_nodes();
  return context.finish();
}

room_encoding::EncodedRoom compile_serialized(const VersionTraits& traits, const ComputeView& compute,
                                              const Features& features) {
  LookalikeCompiler context(traits, compute, features);
  context.encode_grants = true;
  context.stream_elements();
  context.add_compute_nodes();
  return context.finish_encoded();
}

}  // namespace kvl::lookalike_media::engine
