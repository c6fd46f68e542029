// The node graph of media insights rooms of every built compute version, and the
// compile entry that wraps it into a data room.
#include <array>
#include <unordered_set>
#include <utility>

#include "kvl/error/error.hpp"
#include "kvl/json/error.hpp"
#include "kvl/json/json.hpp"
#include "kvl/media/records/advertiser_validation_config.hpp"
#include "kvl/media_insights/engine/context.hpp"
#include "kvl/proto/codec.hpp"
#include "kvl/room_encoding/room_encoding.hpp"
#include "kvl/validation/v2/validation.hpp"
#include "kvl/validation/v6/validation.hpp"
#include "kvl/validation/v7/validation.hpp"

namespace kvl::media_insights::engine {
namespace {

using Mounts = std::vector<compute_container::MountPoint>;

// Role flags by the initials of the groups that receive a permission.
constexpr Roles kAll5{true, true, true, true, true, false};          // all but the model-quality account
constexpr Roles kAll4{true, true, true, true, false, false};
constexpr Roles kAdvPubAgy{true, true, false, true, false, false};
constexpr Roles kAdvPubObsAgy{true, true, true, true, false, false};
constexpr Roles kAdvAgy{true, false, false, true, false, false};
constexpr Roles kAdvObsAgy{true, false, true, true, false, false};
constexpr Roles kPub{false, true, false, false, false, false};
constexpr Roles kAdv{true, false, false, false, false, false};
constexpr Roles kDataPartner{false, false, false, false, true, false};
constexpr Roles kModelQuality{false, false, false, false, false, true};

using P::execute_development_compute;
using P::retrieve_audit_log;
using P::retrieve_data_room;
using P::retrieve_published_datasets;
using P::update_data_room_status;

Mounts with_package(Mounts mounts) {
  mounts.push_back(mount("zv_media_vud.tar.gz", "zv_media_vud"));
  mounts.push_back(mount("lm_vud_config.json", "lm_vud_config.json"));
  return mounts;
}

const char* json_bool(bool value) { return value ? "true" : "false"; }

}  // namespace

void MediaInsightsCompiler::add_configuration_file() {
  std::string text = "{\"modelEvaluation\":";
  text += compute.model_evaluation != nullptr ? json::to_string(*compute.model_evaluation) : "null";
  text += ",\"enableDebugMode\":";
  text += json_bool(has("ENABLE_DEBUG_MODE"));
  text += ",\"enableRetargeting\":";
  text += json_bool(has("ENABLE_RETARGETING"));
  text += ",\"enableInsights\":";
  text += json_bool(has("ENABLE_INSIGHTS"));
  text += ",\"enableLookalike\":";
  text += json_bool(has("ENABLE_LOOKALIKE"));
  if (traits.hide_absolute_values) {
    text += ",\"hideAbsoluteValuesFromInsights\":";
    text += json_bool(has("HIDE_ABSOLUTE_VALUES_FROM_INSIGHTS"));
  }
  if (traits.exclusion_targeting) {
    text += ",\"enableExclusionTargeting\":";
    text += json_bool(has("ENABLE_EXCLUSION_TARGETING"));
  }
  text += "}";
  add_static_node("lm_vud_config.json", text);
}

validation_config::ValidationConfig MediaInsightsCompiler::audiences_validation_config() const {
  return media::records::advertiser_validation_config(
      compute.hash_matching_id ? format_types::v0::FormatType::HashSha256Hex : compute.matching_id_format);
}

void MediaInsightsCompiler::add_audiences_validation() {
  const auto config = audiences_validation_config();
  switch (traits.audiences_validation) {
    case AudiencesValidation::V2:
      validation::v2::add_nodes_for_validation(elements, validation_index_, "audiences", "audiences", config,
                                               driver_attestation_id, compute.driver->workerProtocol,
                                               python_attestation_id, compute.python->workerProtocol);
      break;
    case AudiencesValidation::V6:
      validation::v6::add_nodes_for_validation(elements, validation_index_, "audiences", "audiences", config,
                                               driver_attestation_id, compute.driver->workerProtocol,
                                               python_attestation_id, compute.python->workerProtocol,
                                               /*should_write_parquet=*/true, /*force_spark_validation=*/false);
      break;
  }
}

void MediaInsightsCompiler::add_debug_nodes() {
  if (fixed_ != nullptr) {
    for (const media::compile::FixedPart* part : debug_parts_) add_fixed_part(*part);
    return;
  }
  const std::vector<std::string> containers = container_node_ids;
  std::vector<Grant> grants;
  grants.reserve(containers.size() * 4);
  for (const std::string& id : containers) {
    add_copy_node(id + "_log", id, {"sh", "-c", "cp /input/upstream/container.log /output/ 2> /dev/null || :"});
    add_copy_node(id + "_timer_report", id,
                  {"sh", "-c", "cp /input/upstream/timer_report.csv /output/ 2> /dev/null || :"});
    grants.emplace_back(P::execute_compute(id + "_log"), kAll5);
    grants.emplace_back(P::retrieve_compute_result(id + "_log"), kAll5);
    grants.emplace_back(P::execute_compute(id + "_timer_report"), kAll5);
    grants.emplace_back(P::retrieve_compute_result(id + "_timer_report"), kAll5);
  }
  add_permissions(std::move(grants));
}

bool MediaInsightsCompiler::exclusion_targeting() const {
  return traits.exclusion_targeting && enable_exclusion_targeting(features);
}

bool MediaInsightsCompiler::audience_grants() const {
  const bool audiences = enable_retargeting(features) || enable_lookalike(features);
  return traits.grants == GrantTable::V0 ? audiences : audiences || exclusion_targeting();
}

// Versions 0 and 1 grant to the four roles only; the model-quality report
// is open to all of them. The later versions have the data partner, who
// owns the advertiser's audiences where the room has one, and give the
// model-quality report to the platform's model-quality account.
void MediaInsightsCompiler::add_base_grants() {
  if (traits.grants == GrantTable::V0) {
    const std::string report = validation::v7::get_validation_report_id("audiences");
    add_permissions({
        {retrieve_data_room(), kAll4},
        {retrieve_published_datasets(), kAll4},
        {update_data_room_status(), kAdvPubAgy},
        {P::execute_compute("compute_overlap_statistics"), kAll4},
        {P::retrieve_compute_result("compute_overlap_statistics"), kAll4},
        {P::leaf_crud("audiences"), kAdv},
        {P::execute_compute(report), kAdv},
        {P::retrieve_compute_result(report), kAdv},
        {P::leaf_crud("matching"), kPub},
        {P::leaf_crud("segments"), kPub},
        {P::leaf_crud("demographics"), kPub},
        {P::leaf_crud("embeddings"), kPub},
        {P::execute_compute("ingest_audiences_report"), kAdvAgy},
        {P::retrieve_compute_result("ingest_audiences_report"), kAdvAgy},
        {retrieve_audit_log(), kAll4},
        {execute_development_compute(), kPub},
    });
    return;
  }
  add_permissions({
      {retrieve_data_room(), kAll5},
      {update_data_room_status(), kAdvPubAgy},
      {retrieve_published_datasets(), kAll5},
      {P::execute_compute("compute_overlap_statistics"), kAll5},
      {P::retrieve_compute_result("compute_overlap_statistics"), kAll5},
      {P::leaf_crud("matching"), kPub},
      {P::leaf_crud("segments"), kPub},
      {P::leaf_crud("demographics"), kPub},
      {P::leaf_crud("embeddings"), kPub},
      {retrieve_audit_log(), kAll5},
  });
  add_permissions({{execute_development_compute(), enable_advertiser_audience_download(features) ? kAdvPubAgy : kPub}});
  // The advertiser's audiences go to the data partner when the room has one.
  // Every version names the report node "audiences_validation_report".
  const Roles owner = enable_data_partner(features) ? kDataPartner : kAdv;
  const std::string report = traits.audiences_validation == AudiencesValidation::V2
                                 ? validation::v7::get_validation_report_id("audiences")
                                 : validation::v6::get_validation_report_id("audiences");
  add_permissions({
      {P::execute_compute("ingest_audiences_report"), owner},
      {P::retrieve_compute_result("ingest_audiences_report"), owner},
      {P::execute_compute(report), owner},
      {P::retrieve_compute_result(report), owner},
      {P::leaf_crud("audiences"), owner},
  });
}

void MediaInsightsCompiler::add_insights_grants() {
  if (traits.grants == GrantTable::V0) {
    add_permissions({{P::execute_compute("compute_insights"), kAll4},
                     {P::retrieve_compute_result("compute_insights"), kAll4}});
    return;
  }
  add_permissions({{P::execute_compute("compute_insights"), kAll5},
                   {P::retrieve_compute_result("compute_insights"), kAdvPubObsAgy}});
}

void MediaInsightsCompiler::add_audience_grants() {
  if (traits.grants == GrantTable::V0) {
    add_permissions({
        {P::execute_compute("get_audiences_for_publisher"), kPub},
        {P::retrieve_compute_result("get_audiences_for_publisher"), kPub},
        {P::leaf_crud("activated_audiences.json"), kAdvAgy},
        {P::execute_compute("compute_available_audiences"), kAll4},
        {P::retrieve_compute_result("compute_available_audiences"), kAdvAgy},
        {P::execute_compute("get_audiences_for_advertiser"), kAdvAgy},
        {P::retrieve_compute_result("get_audiences_for_advertiser"), kAdvAgy},
        {P::execute_compute("get_audience_user_list"), kPub},
        {P::retrieve_compute_result("get_audience_user_list"), kPub},
    });
    return;
  }
  add_permissions({
      {P::execute_compute("get_audiences_for_publisher"), kPub},
      {P::retrieve_compute_result("get_audiences_for_publisher"), kPub},
      {P::execute_compute("get_audience_user_list"), kPub},
      {P::retrieve_compute_result("get_audience_user_list"), kPub},
      {P::execute_compute("compute_available_audiences"), kAll5},
      {P::retrieve_compute_result("compute_available_audiences"), kAdvAgy},
      {P::execute_compute("get_audiences_for_advertiser"), kAll5},
      {P::retrieve_compute_result("get_audiences_for_advertiser"), kAdvObsAgy},
      {P::leaf_crud("activated_audiences.json"), kAdvAgy},
  });
  if (enable_advertiser_audience_download(features))
    add_permissions({{P::execute_compute("get_audience_user_list_for_advertiser"), kAdvAgy},
                     {P::retrieve_compute_result("get_audience_user_list_for_advertiser"), kAdvAgy}});
}

void MediaInsightsCompiler::add_model_quality_grants() {
  if (traits.grants == GrantTable::V0) {
    add_permissions({{P::execute_compute("retrieve_model_quality_report"), kAll4},
                     {P::retrieve_compute_result("retrieve_model_quality_report"), kAll4}});
  } else if (!traits.model_quality_account) {
    add_permissions({{P::execute_compute("retrieve_model_quality_report"), kAll5},
                     {P::retrieve_compute_result("retrieve_model_quality_report"), kAdvPubObsAgy}});
  } else {
    add_permissions({
        {P::execute_compute("retrieve_model_quality_report"), kModelQuality},
        {P::retrieve_compute_result("retrieve_model_quality_report"), kModelQuality},
        {retrieve_data_room(), kModelQuality},
        {retrieve_published_datasets(), kModelQuality},
    });
  }
}

void MediaInsightsCompiler::add_grants() {
  step(&MediaInsightsCompiler::add_base_grants, &FixedParts::base_grants);
  if (enable_insights(features)) step(&MediaInsightsCompiler::add_insights_grants, &FixedParts::insights_grants);
  if (audience_grants()) step(&MediaInsightsCompiler::add_audience_grants, &FixedParts::audience_grants);
  if (enable_model_performance_evaluation(features))
    step(&MediaInsightsCompiler::add_model_quality_grants, &FixedParts::model_quality_grants);
}

void MediaInsightsCompiler::step(Step add, Variants variants) {
  if (fixed_ == nullptr) {
    (this->*add)();
    return;
  }
  const std::vector<media::compile::FixedPart>& parts = (fixed_->*variants).of(features);
  add_fixed_part(parts[0]);
  if (parts.size() > 1) debug_parts_.push_back(&parts[1]);
}

void MediaInsightsCompiler::add_compute_nodes() {
  add_head_nodes();
  add_body_nodes();
  add_tail_nodes();
}

void MediaInsightsCompiler::add_head_nodes() {
  add_configuration_file();
  add_static_node("zv_media_vud", resource("zv_media_vud"));
  add_attestation_elements();
}

void MediaInsightsCompiler::add_body_nodes() {
  add_leaf("audiences", true, true);
  if (fixed_ != nullptr) {
    // The pipeline made once, with the room's configuration of the table.
    const proto::Blob configuration[] = {room_encoding::static_content_configuration(
        validation::validation_config_file_content(audiences_validation_config()))};
    add_fixed_part(fixed_->audiences_validation.of(features)[0], configuration);
  } else {
    add_audiences_validation();
  }
  add_leaf("matching", true, true);
  add_leaf("segments", false, true);
  add_leaf("demographics", false, true);
  add_leaf("embeddings", false, true);
  add_leaf("activated_audiences.json", false, false);

  step(&MediaInsightsCompiler::add_base_nodes, &FixedParts::base);
  if (enable_lookalike(features)) step(&MediaInsightsCompiler::add_lookalike_nodes, &FixedParts::lookalike);
  if (enable_insights(features)) step(&MediaInsightsCompiler::add_insights_node, &FixedParts::insights);
  if (enable_lookalike(features) || enable_retargeting(features) || exclusion_targeting())
    step(&MediaInsightsCompiler::add_audience_nodes, &FixedParts::audiences);
  if (enable_model_performance_evaluation(features))
    step(&MediaInsightsCompiler::add_retrieve_model_quality_report, &FixedParts::model_quality_report);

  if (has("ENABLE_DEBUG_MODE")) add_debug_nodes();
  add_grants();
}

void MediaInsightsCompiler::add_base_nodes() {
  add_ingestion_node("ingest_demographics", resource("ingest_demographics_script"), "demographics", false);
  add_ingestion_node("ingest_segments", resource("ingest_segments_script"), "segments", false);
  add_ingestion_node("ingest_embeddings", resource("ingest_embeddings_script"), "embeddings", false);
  add_ingestion_node("ingest_audiences", resource("ingest_audiences_script"), "audiences", true);
  add_ingest_matching_node();
  add_report_node();

  // The base analysis; versions 0 to 3 ask for the memory settings here too.
  const bool memory = traits.memory_settings;
  add_script_container("compute_relevant_users", with_package({mount("ingest_embeddings", "ingest_embeddings"),
                                                               mount("ingest_segments", "ingest_segments")}),
                       memory);
  add_script_container("overlap_basic", with_package({mount("ingest_matching", "ingest_matching"),
                                                      mount("ingest_audiences", "ingest_audiences")}),
                       memory);
  add_script_container("compute_overlap_statistics", with_package({mount("overlap_basic", "overlap_basic")}), memory);
}

void MediaInsightsCompiler::add_lookalike_nodes() {
  add_script_container("prepare_training_data",
                       with_package({mount("ingest_demographics", "ingest_demographics"),
                                     mount("ingest_segments", "ingest_segments"),
                                     mount("ingest_embeddings", "ingest_embeddings"),
                                     mount("compute_relevant_users", "compute_relevant_users"),
                                     mount("ingest_matching", "ingest_matching"), mount("overlap_basic", "overlap_basic")}),
                       traits.memory_settings);
  add_script_container("score_users", with_package({mount("prepare_training_data", "prepare_training_data")}));
  if (traits.model_evaluation_scoring_node)
    add_script_container("score_users_for_model_evaluation",
                         with_package({mount("prepare_training_data", "prepare_training_data")}));
  add_persist_lookalike_audience_users_node();
}

void MediaInsightsCompiler::add_insights_node() {
  add_script_container("compute_insights",
                       with_package({mount("compute_relevant_users", "compute_relevant_users"),
                                     mount("overlap_basic", "overlap_basic"), mount("ingest_audiences", "ingest_audiences"),
                                     mount("ingest_matching", "ingest_matching"),
                                     mount("ingest_demographics", "ingest_demographics"),
                                     mount("ingest_segments", "ingest_segments")}),
                       traits.memory_settings);
}

void MediaInsightsCompiler::add_audience_nodes() {
  const bool lookalike = enable_lookalike(features);
  const bool retargeting = enable_retargeting(features);
  const bool exclusion = exclusion_targeting();
  add_script_container("get_audiences_for_advertiser",
                       {mount("activated_audiences.json", "activated_audiences.json"),
                        mount("compute_available_audiences", "compute_available_audiences"),
                        mount("lm_vud_config.json", "lm_vud_config.json")});
  add_script_container("get_audiences_for_publisher",
                       {mount("activated_audiences.json", "activated_audiences.json"),
                        mount("lm_vud_config.json", "lm_vud_config.json")},
                       false, "view.py");
  Mounts available;
  if (traits.exclusion_targeting) {
    if (lookalike) available.push_back(mount("score_users", "score_users"));
    if (exclusion) available.push_back(mount("ingest_matching", "ingest_matching"));
    available = with_package(std::move(available));
    if (retargeting || exclusion) available.push_back(mount("overlap_basic", "overlap_basic"));
  } else {
    if (retargeting) available.push_back(mount("overlap_basic", "overlap_basic"));
    if (lookalike) available.push_back(mount("score_users", "score_users"));
    available = with_package(std::move(available));
  }
  add_script_container("compute_available_audiences", std::move(available));

  // The user list reads the audience that the request names from its
  // parameter node, which sits between its script and its container.
  add_static_node("get_audience_user_list_script.py", resource("get_audience_user_list_script.py"));
  ::data_room::ConfigurationElement& parameter = elements.emplace_back();
  parameter.id = "requested_audience.json";
  ::data_room::ComputeNode& parameter_node = parameter.element.set_ComputeNode();
  parameter_node.node_name = "requested_audience.json";
  parameter_node.node.set_Parameter().is_required = true;
  ContainerNode list;
  list.mount_points = with_package({mount("run.py", "get_audience_user_list_script.py"),
                                    mount("activated_audiences.json", "activated_audiences.json"),
                                    mount("requested_audience.json", "requested_audience.json")});
  if (traits.exclusion_targeting) list.mount_points.push_back(mount("ingest_matching", "ingest_matching"));
  if (lookalike) list.mount_points.push_back(mount("persist_lookalike_audience_users", "persist_lookalike_audience_users"));
  if (retargeting || exclusion) list.mount_points.push_back(mount("overlap_basic", "overlap_basic"));
  list.name = "get_audience_user_list";
  list.command = {"python3", "/input/run.py"};
  add_container_node(std::move(list));

  if (traits.advertiser_audience_download && enable_advertiser_audience_download(features))
    add_get_audience_user_list_for_advertiser_node();
}

void MediaInsightsCompiler::add_tail_nodes() { add_authentication_method(); }

::data_room::DataRoom compile(const VersionTraits& traits, const ComputeView& compute,
                              const std::vector<std::string>& features) {
  MediaInsightsCompiler context(traits, compute, features);
  context.add_compute_nodes();
  return context.finish();
}

// The same bytes as encoding compile()'s room length-delimited: each grant
// is encoded once into its roles' bytes, which every participant of the
// role carries whole, instead of copying the lists into each participant's
// element, and every step that the version makes once is copied whole.
room_encoding::EncodedRoom compile_encoded(const VersionTraits& traits, const ComputeView& compute,
                                           const std::vector<std::string>& features) {
  MediaInsightsCompiler context(traits, compute, features, &fixed_parts(traits));
  context.encode_grants = true;
  context.stream_elements();
  context.add_compute_nodes();
  return context.finish_encoded();
}

std::string compile_serialized(const VersionTraits& traits, const ComputeView& compute,
                               const std::vector<std::string>& features) {
  return compile_encoded(traits, compute, features).to_string();
}

}  // namespace kvl::media_insights::engine
