// The node graph of audience builder rooms of every compute version and
// the compile entry that checks the roles and appends one permission
// element per participant.
#include <array>
#include <unordered_set>
#include <utility>

#include "kvl/ab_media/engine/context.hpp"
#include "kvl/ab_media/shared/features.hpp"
#include "kvl/media/compile/permissions.hpp"
#include "kvl/media/records/advertiser_validation_config.hpp"
#include "kvl/ab_media/engine/config_file.hpp"
#include "kvl/env/env.hpp"
#include "kvl/error/error.hpp"
#include "kvl/json/error.hpp"
#include "kvl/proto/codec.hpp"
#include "kvl/room_encoding/room_encoding.hpp"
#include "kvl/validation/entry_points.hpp"
#include "kvl/validation_config/standard.hpp"

namespace kvl::ab_media::engine {
namespace {

using ::data_room::Permission;
namespace P = media::compile::P;

// Role flags: advertiser, publisher, observer, agency, data partner, model quality.
constexpr Roles kFive{true, true, true, true, true, false};
constexpr Roles kSix{true, true, true, true, true, true};
constexpr Roles kAdvPubAgy{true, true, false, true, false, false};
constexpr Roles kAdvPubObsAgy{true, true, true, true, false, false};
constexpr Roles kAdvObsAgyDp{true, false, true, true, true, false};
constexpr Roles kAdvObsAgy{true, false, true, true, false, false};
constexpr Roles kAdvAgy{true, false, false, true, false, false};
constexpr Roles kPub{false, true, false, false, false, false};
constexpr Roles kAdv{true, false, false, false, false, false};
constexpr Roles kDp{false, false, false, false, true, false};

Grant grant(Permission permission, Roles r) { return Grant(std::move(permission), r); }

// Execute, then retrieve the result of, `id`.
void run_and_read(std::vector<Grant>& grants, std::string_view id, Roles run, Roles read) {
  grants.push_back(grant(P::execute_compute(id), run));
  grants.push_back(grant(P::retrieve_compute_result(id), read));
}
void run_and_read(std::vector<Grant>& grants, std::string_view id, Roles roles) {
  run_and_read(grants, id, roles, roles);
}

using P::execute_development_compute;
using P::retrieve_audit_log;
using P::retrieve_data_room;
using P::retrieve_published_datasets;
using P::update_data_room_status;

constexpr const char* kValidatedDatasets[] = {"audiences", "matching", "segments", "demographics"};

}  // namespace

std::span<const char* const> AbMediaCompiler::validated_datasets() const {
  return std::span(kValidatedDatasets).first(traits.python_environment ? 4 : 1);
}

validation_config::ValidationConfig AbMediaCompiler::validation_config(std::size_t index) const {
  const auto format =
      compute.hash_matching_id ? format_types::v0::FormatType::HashSha256Hex : compute.matching_id_format;
  switch (index) {
    case 0:
      return media::records::advertiser_validation_config(
          format, traits.unique_audience_rows ? media::records::AudienceRows::UniquePerMatchingIdAndType
                                              : media::records::AudienceRows::Any);
    case 1:
      return data_lab::v1::matching_validation_config(format, std::nullopt);
    case 2:
      return data_lab::v6::segments_validation_config();
    default:
      return data_lab::v6::demographics_validation_config();
  }
}

void AbMediaCompiler::add_validation(std::size_t index) {
  const char* dataset = kValidatedDatasets[index];
  traits.add_nodes_for_validation(elements, validation_index_, dataset, dataset, validation_config(index),
                                  driver_attestation_id, driver_worker_protocol, python_attestation_id,
                                  python_worker_protocol, /*should_write_parquet=*/true,
                                  /*force_spark_validation=*/false, has("ENABLE_DROP_INVALID_ROWS"));
}

void AbMediaCompiler::add_environment() {
  data_science::v9::env::add_python_env_creation(PYTHON_ENV, elements, resource("requirements"), driver_attestation_id,
                                                 driver_worker_protocol, python_attestation_id, python_worker_protocol,
                                                 std::nullopt, std::nullopt);
}

void AbMediaCompiler::add_ingestions() {
  if (traits.python_environment) {
    add_ingestion_node("embeddings", false);
    return;
  }
  add_ingestion_node("demographics", false);
  add_ingestion_node("segments", false);
  add_ingestion_node("embeddings", false);
  add_ingestion_node("audiences", true);
  add_ingest_matching_node();
  add_report_node();
}

void AbMediaCompiler::add_base_computations() {
  add_script_container("compute_relevant_users",
                       {ingested("embeddings"), ingested("segments"), ingested("matching"),
                        mount("zv_media_vud.tar.gz", "zv_media_vud")});
  add_script_container("compute_overlap",
                       {ingested("matching"), ingested("audiences"), mount("zv_media_vud.tar.gz", "zv_media_vud")});
  add_script_container("compute_overlap_statistics",
                       {mount("compute_overlap", "compute_overlap"), mount("zv_media_vud.tar.gz", "zv_media_vud"),
                        mount("config.json", "config.json")});
  add_script_container("get_data_attributes",
                       {ingested("demographics"), ingested("segments"), mount("zv_media_vud.tar.gz", "zv_media_vud"),
                        mount("config.json", "config.json")});
}

void AbMediaCompiler::add_compute_nodes() {
  // 1. The configuration file of the worker scripts.
  engine::AbMediaConfigV0 config;
  if (compute.model_evaluation != nullptr) config.model_evaluation = *compute.model_evaluation;
  config.enable_debug_mode = has("ENABLE_DEBUG_MODE");
  config.enable_remarketing = has("ENABLE_REMARKETING");
  config.enable_insights = has("ENABLE_INSIGHTS");
  config.enable_lookalike_audiences = has("ENABLE_LOOKALIKE_AUDIENCES");
  config.enable_hide_absolute_audience_sizes = has("ENABLE_HIDE_ABSOLUTE_AUDIENCE_SIZES");
  config.enable_rule_based_audiences = has("ENABLE_RULE_BASED_AUDIENCES");
  add_static_node("config.json", engine::write_config_file(config));

  // 2, 3. The shared Python environment and the worker package.
  if (traits.python_environment) step(&AbMediaCompiler::add_environment, &FixedParts::environment);
  add_static_node("zv_media_vud", resource("zv_media_vud"));

  // 4, 5. The two enclaves' attestation specifications, driver first.
  add_attestation_elements();

  // 6, 7. The four uploaded datasets, each validated one followed by its
  // pipeline; without the environment only the advertiser's is validated.
  // A room written with the version's fixed parts adds each pipeline made
  // once, with the room's configurations of the audiences and the matching
  // table (the others' are the same in every room).
  const bool required[] = {true, true, false, false};
  const std::size_t validated = validated_datasets().size();
  const std::vector<media::compile::FixedPart>* pipelines =
      fixed_ != nullptr ? &fixed_->validations.of(features) : nullptr;
  for (std::size_t i = 0; i < 4; ++i) {
    add_leaf(kValidatedDatasets[i], required[i], true);
    if (i >= validated) continue;
    if (pipelines == nullptr) {
      add_validation(i);
    } else if (i < 2) {
      const proto::Blob configuration[] = {room_encoding::static_content_configuration(
          validation::validation_config_file_content(validation_config(i)))};
      add_fixed_part((*pipelines)[i], configuration);
    } else {
      add_fixed_part((*pipelines)[i]);
    }
  }

  // 8, 9. The unvalidated leaves and the ingestions: the embeddings only
  // where the scripts read validated tables, else every dataset, the
  // matching table and the audiences ingestion's report.
  add_leaf("embeddings", false, true);
  add_leaf("audiences.json", false, false);
  step(&AbMediaCompiler::add_ingestions, &FixedParts::ingestions);

  // 10. The four computations of every room.
  step(&AbMediaCompiler::add_base_computations, &FixedParts::base_computations);

  // 11. Everything the features switch, and every grant.
  add_feature_gated_nodes();

  // 12. The authentication method every participant's element names.
  add_authentication_method();
}

void AbMediaCompiler::add_lookalike_nodes() {
  add_prepare_user_data_node();
  add_score_users_node();
  add_score_users_for_model_evaluation();
  add_compute_estimate_audience_size_for_advertiser_lal();
  add_compute_estimate_audience_size_for_publisher_lal();
  add_compute_lookalike_audience_statistics();
  add_get_audience_user_list_lal_node();
  add_create_audience_user_list_lal_node();
  add_run_create_audience_user_list_lal_node();
  if (shared::enable_advertiser_audience_download(features)) add_get_audience_user_list_for_advertiser_lal_node();
}

void AbMediaCompiler::add_audience_nodes() {
  add_parameter_nodes();
  add_get_audiences_nodes();
  add_get_audience_user_list_node();
  add_create_audience_user_list_node();
  add_run_create_audience_user_list_node();
  add_compute_estimate_audience_size_for_advertiser();
  add_compute_estimate_audience_size_for_publisher();
  if (shared::enable_advertiser_audience_download(features)) add_get_audience_user_list_for_advertiser_node();
}

void AbMediaCompiler::add_debug_nodes() {
  if (fixed_ != nullptr) {
    for (const media::compile::FixedPart* part : debug_parts_) add_fixed_part(*part);
    return;
  }
  const std::vector<std::string> containers = container_node_ids;
  for (const std::string& c : containers) {
    add_container_log_node(c);
    add_timer_report_node(c);
  }
  std::vector<Grant> g2;
  g2.reserve(containers.size() * 4);
  for (const std::string& c : containers) {
    run_and_read(g2, c + "_log", kFive);
    run_and_read(g2, c + "_timer_report", kFive);
  }
  add_permissions(std::move(g2));
}

// G1: the environment's build report.
void AbMediaCompiler::add_environment_grants() {
  std::vector<Grant> g1;
  run_and_read(g1, data_science::v9::env::get_env_report_id(PYTHON_ENV), kSix);
  add_permissions(std::move(g1));
}

// G3: the validation pipelines' runs and logs in debug mode.
void AbMediaCompiler::add_validation_debug_grants() {
  std::vector<Grant> g3;
  for (const char* d : kValidatedDatasets) {
    run_and_read(g3, std::string(d) + "_validation", kFive);
    run_and_read(g3, std::string(d) + "_validation_log", kFive);
  }
  add_permissions(std::move(g3));
}

void AbMediaCompiler::add_base_grants() {
  const bool env = traits.python_environment;
  const bool dl = shared::enable_advertiser_audience_download(features);
  const bool dp = shared::enable_data_partner(features);
  {  // G4: the base grants.
    std::vector<Grant> g4;
    g4.push_back(grant(retrieve_data_room(), kFive));
    g4.push_back(grant(update_data_room_status(), kAdvPubAgy));
    g4.push_back(grant(retrieve_published_datasets(), kFive));
    run_and_read(g4, "compute_overlap_statistics", kFive);
    for (const char* d : {"matching", "segments", "demographics"}) {
      g4.push_back(grant(P::leaf_crud(d), kPub));
      if (env) run_and_read(g4, std::string(d) + "_validation_report", kPub);
      if (traits.validation_env_per_dataset) run_and_read(g4, std::string(d) + "_validation_env_report", kPub);
    }
    g4.push_back(grant(P::leaf_crud("embeddings"), kPub));
    g4.push_back(grant(retrieve_audit_log(), kFive));
    if (env && !traits.validation_env_per_dataset) run_and_read(g4, "__validation_python_env_env_report", kFive);
    add_permissions(std::move(g4));
  }
  // G5: development computations.
  add_permissions({grant(execute_development_compute(), dl ? kAdvPubAgy : kPub)});
  {  // G6: the "audiences" dataset belongs to the data partner when there is one.
    std::vector<Grant> g6;
    if (traits.ingestion_report_grant == IngestionReportGrant::Owner ||
        (traits.ingestion_report_grant == IngestionReportGrant::DataPartner && dp))
      run_and_read(g6, "ingest_audiences_report", dp ? kDp : kAdv);
    run_and_read(g6, "audiences_validation_report", dp ? kDp : kAdv);
    g6.push_back(grant(P::leaf_crud("audiences"), dp ? kDp : kAdv));
    add_permissions(std::move(g6));
  }
}

// G7
void AbMediaCompiler::add_insights_grants() {
  std::vector<Grant> g7;
  run_and_read(g7, "compute_insights", kFive, kAdvPubObsAgy);
  add_permissions(std::move(g7));
}

// G8, G9
void AbMediaCompiler::add_lookalike_grants() {
  std::vector<Grant> g8;
  run_and_read(g8, "run_create_audience_user_list_lal", kAdvAgy);
  run_and_read(g8, "estimate_audience_size_for_publisher_lal", kPub);
  run_and_read(g8, "estimate_audience_size_for_advertiser_lal", kAdvObsAgy);
  run_and_read(g8, "get_audience_user_list_for_publisher_lal", kPub);
  run_and_read(g8, "get_lookalike_audience_statistics_id", kAdvPubAgy);
  add_permissions(std::move(g8));
  if (shared::enable_advertiser_audience_download(features)) {
    std::vector<Grant> g9;
    run_and_read(g9, "get_audience_user_list_for_advertiser_lal", kAdvAgy);
    add_permissions(std::move(g9));
  }
}

// G10, G11
void AbMediaCompiler::add_audience_grants() {
  std::vector<Grant> g10;
  run_and_read(g10, "get_audiences_for_publisher", kPub);
  run_and_read(g10, "get_audience_user_list_for_publisher", kPub);
  run_and_read(g10, "estimate_audience_size_for_publisher", kPub);
  run_and_read(g10, "get_audiences_for_advertiser", kAdvObsAgyDp, kAdvObsAgy);
  g10.push_back(grant(P::leaf_crud("audiences.json"), kAdvAgy));
  run_and_read(g10, "run_create_audience_user_list", kAdvAgy);
  run_and_read(g10, "estimate_audience_size_for_advertiser", kAdvObsAgy);
  run_and_read(g10, "get_data_attributes", kAdvAgy);
  add_permissions(std::move(g10));
  if (shared::enable_advertiser_audience_download(features)) {
    std::vector<Grant> g11;
    run_and_read(g11, "get_audience_user_list_for_advertiser", kAdvAgy);
    add_permissions(std::move(g11));
  }
}

// G12: the model-quality account always, the others in debug mode.
void AbMediaCompiler::add_model_quality_grants() {
  const bool dbg = shared::enable_debug_mode(features);
  const Roles r{dbg, dbg, dbg, dbg, dbg, true};
  std::vector<Grant> g12;
  run_and_read(g12, "retrieve_model_quality_report", r);
  g12.push_back(grant(retrieve_data_room(), r));
  g12.push_back(grant(retrieve_published_datasets(), r));
  add_permissions(std::move(g12));
}

void AbMediaCompiler::add_feature_gated_nodes() {
  const std::vector<std::string>& f = features;
  const bool lal = shared::enable_lookalike_audiences(f);
  const bool aud = lal || shared::enable_remarketing(f) || shared::enable_ruled_based_audiences(f);
  const bool ins = shared::enable_insights(f);
  const bool mpe = shared::enable_model_performance_evaluation(f);
  const bool dbg = shared::enable_debug_mode(f);
  const bool env = traits.python_environment;

  if (env) step(&AbMediaCompiler::add_environment_grants, &FixedParts::environment_grants);
  if (lal) step(&AbMediaCompiler::add_lookalike_nodes, &FixedParts::lookalike);
  if (ins) step(&AbMediaCompiler::add_compute_insights_node, &FixedParts::insights);
  if (aud) step(&AbMediaCompiler::add_audience_nodes, &FixedParts::audiences);
  if (mpe) step(&AbMediaCompiler::add_retrieve_model_quality_report, &FixedParts::model_quality_report);

  if (dbg) add_debug_nodes();
  if (dbg && env) step(&AbMediaCompiler::add_validation_debug_grants, &FixedParts::validation_debug_grants);
  step(&AbMediaCompiler::add_base_grants, &FixedParts::base_grants);
  if (ins) step(&AbMediaCompiler::add_insights_grants, &FixedParts::insights_grants);
  if (lal) step(&AbMediaCompiler::add_lookalike_grants, &FixedParts::lookalike_grants);
  if (aud) step(&AbMediaCompiler::add_audience_grants, &FixedParts::audience_grants);
  if (mpe) step(&AbMediaCompiler::add_model_quality_grants, &FixedParts::model_quality_grants);
}

void AbMediaCompiler::step(Step add, Variants variants) {
  if (fixed_ == nullptr) {
    (this->*add)();
    return;
  }
  const std::vector<media::compile::FixedPart>& parts = (fixed_->*variants).of(features);
  add_fixed_part(parts[0]);
  if (parts.size() > 1) debug_parts_.push_back(&parts[1]);
}

::data_room::DataRoom compile(const VersionTraits& traits, const ComputeView& compute,
                              const std::vector<std::string>& features,
                              const media::records::ConsumerRequirements& consumes) {
  AbMediaCompiler context(traits, compute, consumes, features);
  context.add_compute_nodes();
  return context.finish();
}

// The same bytes as encoding compile()'s room length-delimited. A role's
// permission list, which every participant of the role carries whole, is
// encoded once and its bytes repeated, instead of copying the list into
// each participant's element, and every step that the version makes once
// is copied whole.
room_encoding::EncodedRoom compile_encoded(const VersionTraits& traits, const ComputeView& compute,
                                           const std::vector<std::string>& features,
                                           const media::records::ConsumerRequirements& consumes) {
  AbMediaCompiler context(traits, compute, consumes, features, &fixed_parts(traits));
  context.encode_grants = true;
  context.stream_elements();
  context.add_compute_nodes();
  return context.finish_encoded();
}

std::string compile_serialized(const VersionTraits& traits, const ComputeView& compute,
                               const std::vector<std::string>& features,
                               const media::records::ConsumerRequirements& consumes) {
  return compile_encoded(traits, compute, features, consumes).to_string();
}

}  // namespace kvl::ab_media::engine
