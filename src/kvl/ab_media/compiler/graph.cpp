// The node graph of audience builder rooms of compute versions 6 and 7 and
// the compile entry that checks the roles and appends one permission
// element per participant.
#include <array>
#include <unordered_set>
#include <utility>

#include "kvl/ab_media/compiler/context.hpp"
#include "kvl/ab_media/shared/features.hpp"
#include "kvl/ab_media/shared/permissions.hpp"
#include "kvl/media/records/advertiser_validation_config.hpp"
#include "kvl/ab_media/compiler/config_file.hpp"
#include "kvl/env/env.hpp"
#include "kvl/error/error.hpp"
#include "kvl/json/error.hpp"
#include "kvl/proto/codec.hpp"
#include "kvl/room_encoding/room_encoding.hpp"
#include "kvl/validation_config/standard.hpp"

namespace kvl::ab_media::compiler {
namespace {

using ::data_room::Permission;
namespace P = shared::P;

// Role flags: advertiser, publisher, observer, agency, data partner, model quality.
struct Roles {
  bool adv, pub, obs, agy, dp, mq;
};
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

PermissionGrant grant(Permission permission, Roles r) {
  return {std::move(permission), r.adv, r.pub, r.obs, r.agy, r.dp, r.mq};
}

// Execute, then retrieve the result of, `id`.
void run_and_read(std::vector<PermissionGrant>& grants, std::string_view id, Roles run, Roles read) {
  grants.push_back(grant(P::execute_compute(id), run));
  grants.push_back(grant(P::retrieve_compute_result(id), read));
}
void run_and_read(std::vector<PermissionGrant>& grants, std::string_view id, Roles roles) {
  run_and_read(grants, id, roles, roles);
}

template <class Set>
Permission plain(Set set) {
  Permission permission;
  set(permission.permission);
  return permission;
}
Permission retrieve_data_room() { return plain([](auto& p) { p.set_RetrieveDataRoomPermission(); }); }
Permission update_data_room_status() { return plain([](auto& p) { p.set_UpdateDataRoomStatusPermission(); }); }
Permission retrieve_published_datasets() {
  return plain([](auto& p) { p.set_RetrievePublishedDatasetsPermission(); });
}
Permission retrieve_audit_log() { return plain([](auto& p) { p.set_RetrieveAuditLogPermission(); }); }
Permission execute_development_compute() {
  return plain([](auto& p) { p.set_ExecuteDevelopmentComputePermission(); });
}

constexpr const char* kValidatedDatasets[] = {"audiences", "matching", "segments", "demographics"};

}  // namespace

void AbMediaCompiler::add_leaf(std::string_view id, bool is_required, bool rate_limited) {
  ::data_room::ConfigurationElement& element = configuration_elements.emplace_back();
  element.id = std::string(id);
  ::data_room::ComputeNode& node = element.element.set_ComputeNode();
  node.node_name = std::string(id);
  node.node.set_Leaf().is_required = is_required;
  if (rate_limited && has("ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET")) {
    ::data_room::WindowRateLimitingConfig& window = node.rate_limiting.emplace().method.set_window();
    window.time_window_seconds = compute.rate_limit_window_seconds;
    window.num_max_executions = compute.rate_limit_num_per_window;
  }
}

void AbMediaCompiler::add_compute_nodes() {
  // 1. The configuration file of the worker scripts.
  compiler::AbMediaConfigV0 config;
  if (compute.model_evaluation != nullptr) config.model_evaluation = *compute.model_evaluation;
  config.enable_debug_mode = has("ENABLE_DEBUG_MODE");
  config.enable_remarketing = has("ENABLE_REMARKETING");
  config.enable_insights = has("ENABLE_INSIGHTS");
  config.enable_lookalike_audiences = has("ENABLE_LOOKALIKE_AUDIENCES");
  config.enable_hide_absolute_audience_sizes = has("ENABLE_HIDE_ABSOLUTE_AUDIENCE_SIZES");
  config.enable_rule_based_audiences = has("ENABLE_RULE_BASED_AUDIENCES");
  add_static_node("config.json", compiler::write_config_file(config));

  // 2, 3. The shared Python environment and the worker package.
  data_science::v9::env::add_python_env_creation(PYTHON_ENV, configuration_elements, resource("requirements"),
                                                 driver_attestation_specification_id, driver_worker_protocol,
                                                 python_attestation_specification_id, python_worker_protocol,
                                                 std::nullopt, std::nullopt);
  add_static_node("zv_media_vud", resource("zv_media_vud"));

  // 4, 5. The two enclaves' attestation specifications, driver first.
  for (const auto* spec : {&compute.driver, &compute.python}) {
    ::attestation::AttestationSpecification decoded = spec->decode_attestation();
    ::data_room::ConfigurationElement& element = configuration_elements.emplace_back();
    element.id = spec == &compute.driver ? driver_attestation_specification_id : python_attestation_specification_id;
    element.element.set_AttestationSpecification(std::move(decoded));
  }

  // 6, 7. The four validated datasets, each followed by its pipeline.
  const auto format =
      compute.hash_matching_id ? format_types::v0::FormatType::HashSha256Hex : compute.matching_id_format;
  const validation_config::ValidationConfig configs[] = {
      media::records::advertiser_validation_config(format, media::records::AudienceRows::UniquePerMatchingIdAndType),
      data_lab::v1::matching_validation_config(format, std::nullopt),
      data_lab::v6::segments_validation_config(),
      data_lab::v6::demographics_validation_config(),
  };
  const bool required[] = {true, true, false, false};
  const bool drop_invalid_rows = has("ENABLE_DROP_INVALID_ROWS");
  for (std::size_t i = 0; i < 4; ++i) {
    add_leaf(kValidatedDatasets[i], required[i], true);
    traits.add_nodes_for_validation(configuration_elements, validation_index_, kValidatedDatasets[i],
                                    kValidatedDatasets[i], configs[i], driver_attestation_specification_id,
                                    driver_worker_protocol, python_attestation_specification_id,
                                    python_worker_protocol, /*should_write_parquet=*/true,
                                    /*force_spark_validation=*/false, drop_invalid_rows);
  }

  // 8, 9. The unvalidated leaves and the embeddings ingestion.
  add_leaf("embeddings", false, true);
  add_leaf("audiences.json", false, false);
  add_ingestion_node();

  // 10. The four computations of every room.
  add_script_container("compute_relevant_users",
                       {mount("ingest_embeddings", "ingest_embeddings"), mount("ingest_segments", "segments_validation"),
                        mount("ingest_matching", "matching_validation"), mount("zv_media_vud.tar.gz", "zv_media_vud")});
  add_script_container("compute_overlap",
                       {mount("ingest_matching", "matching_validation"),
                        mount("ingest_audiences", "audiences_validation"),
                        mount("zv_media_vud.tar.gz", "zv_media_vud")});
  add_script_container("compute_overlap_statistics",
                       {mount("compute_overlap", "compute_overlap"), mount("zv_media_vud.tar.gz", "zv_media_vud"),
                        mount("config.json", "config.json")});
  add_script_container("get_data_attributes",
                       {mount("ingest_demographics", "demographics_validation"),
                        mount("ingest_segments", "segments_validation"), mount("zv_media_vud.tar.gz", "zv_media_vud"),
                        mount("config.json", "config.json")});

  // 11. Everything the features switch, and every grant.
  add_feature_gated_nodes();

  // 12. The authentication method every participant's element names.
  ::data_room::ConfigurationElement& authentication = configuration_elements.emplace_back();
  authentication.id = "authentication_method";
  authentication.element.set_AuthenticationMethod().zv_pki.emplace().root_certificate_pem =
      compute.authentication_root_certificate_pem;
}

void AbMediaCompiler::add_feature_gated_nodes() {
  const std::vector<std::string>& f = features;
  const bool lal = shared::enable_lookalike_audiences(f);
  const bool aud = lal || shared::enable_remarketing(f) || shared::enable_ruled_based_audiences(f);
  const bool ins = shared::enable_insights(f);
  const bool dl = shared::enable_advertiser_audience_download(f);
  const bool mpe = shared::enable_model_performance_evaluation(f);
  const bool dbg = shared::enable_debug_mode(f);
  const bool dp = shared::enable_data_partner(f);

  {  // G1: the environment's build report.
    std::vector<PermissionGrant> g1;
    run_and_read(g1, data_science::v9::env::get_env_report_id(PYTHON_ENV), kSix);
    add_permissions(std::move(g1));
  }

  if (lal) {
    add_prepare_user_data_node();
    add_score_users_node();
    add_score_users_for_model_evaluation();
    add_compute_estimate_audience_size_for_advertiser_lal();
    add_compute_estimate_audience_size_for_publisher_lal();
    add_compute_lookalike_audience_statistics();
    add_get_audience_user_list_lal_node();
    add_create_audience_user_list_lal_node();
    add_run_create_audience_user_list_lal_node();
    if (dl) add_get_audience_user_list_for_advertiser_lal_node();
  }
  if (ins) add_compute_insights_node();
  if (aud) {
    add_parameter_nodes();
    add_get_audiences_nodes();
    add_get_audience_user_list_node();
    add_create_audience_user_list_node();
    add_run_create_audience_user_list_node();
    add_compute_estimate_audience_size_for_advertiser();
    add_compute_estimate_audience_size_for_publisher();
    if (dl) add_get_audience_user_list_for_advertiser_node();
  }
  if (mpe) add_retrieve_model_quality_report();

  if (dbg) {
    const std::vector<std::string> containers = container_node_names;
    for (const std::string& c : containers) {
      add_container_log_node(c);
      add_timer_report_node(c);
    }
    std::vector<PermissionGrant> g2;
    g2.reserve(containers.size() * 4);
    for (const std::string& c : containers) {
      run_and_read(g2, c + "_log", kFive);
      run_and_read(g2, c + "_timer_report", kFive);
    }
    add_permissions(std::move(g2));
    std::vector<PermissionGrant> g3;
    for (const char* d : kValidatedDatasets) {
      run_and_read(g3, std::string(d) + "_validation", kFive);
      run_and_read(g3, std::string(d) + "_validation_log", kFive);
    }
    add_permissions(std::move(g3));
  }

  {  // G4: the base grants.
    std::vector<PermissionGrant> g4;
    g4.push_back(grant(retrieve_data_room(), kFive));
    g4.push_back(grant(update_data_room_status(), kAdvPubAgy));
    g4.push_back(grant(retrieve_published_datasets(), kFive));
    run_and_read(g4, "compute_overlap_statistics", kFive);
    for (const char* d : {"matching", "segments", "demographics"}) {
      g4.push_back(grant(P::leaf_crud(d), kPub));
      run_and_read(g4, std::string(d) + "_validation_report", kPub);
    }
    g4.push_back(grant(P::leaf_crud("embeddings"), kPub));
    g4.push_back(grant(retrieve_audit_log(), kFive));
    run_and_read(g4, "__validation_python_env_env_report", kFive);
    add_permissions(std::move(g4));
  }
  // G5: development computations.
  add_permissions({grant(execute_development_compute(), dl ? kAdvPubAgy : kPub)});
  {  // G6: the "audiences" dataset belongs to the data partner when there is one.
    std::vector<PermissionGrant> g6;
    run_and_read(g6, "audiences_validation_report", dp ? kDp : kAdv);
    g6.push_back(grant(P::leaf_crud("audiences"), dp ? kDp : kAdv));
    add_permissions(std::move(g6));
  }
  if (ins) {  // G7
    std::vector<PermissionGrant> g7;
    run_and_read(g7, "compute_insights", kFive, kAdvPubObsAgy);
    add_permissions(std::move(g7));
  }
  if (lal) {  // G8, G9
    std::vector<PermissionGrant> g8;
    run_and_read(g8, "run_create_audience_user_list_lal", kAdvAgy);
    run_and_read(g8, "estimate_audience_size_for_publisher_lal", kPub);
    run_and_read(g8, "estimate_audience_size_for_advertiser_lal", kAdvObsAgy);
    run_and_read(g8, "get_audience_user_list_for_publisher_lal", kPub);
    run_and_read(g8, "get_lookalike_audience_statistics_id", kAdvPubAgy);
    add_permissions(std::move(g8));
    if (dl) {
      std::vector<PermissionGrant> g9;
      run_and_read(g9, "get_audience_user_list_for_advertiser_lal", kAdvAgy);
      add_permissions(std::move(g9));
    }
  }
  if (aud) {  // G10, G11
    std::vector<PermissionGrant> g10;
    run_and_read(g10, "get_audiences_for_publisher", kPub);
    run_and_read(g10, "get_audience_user_list_for_publisher", kPub);
    run_and_read(g10, "estimate_audience_size_for_publisher", kPub);
    run_and_read(g10, "get_audiences_for_advertiser", kAdvObsAgyDp, kAdvObsAgy);
    g10.push_back(grant(P::leaf_crud("audiences.json"), kAdvAgy));
    run_and_read(g10, "run_create_audience_user_list", kAdvAgy);
    run_and_read(g10, "estimate_audience_size_for_advertiser", kAdvObsAgy);
    run_and_read(g10, "get_data_attributes", kAdvAgy);
    add_permissions(std::move(g10));
    if (dl) {
      std::vector<PermissionGrant> g11;
      run_and_read(g11, "get_audience_user_list_for_advertiser", kAdvAgy);
      add_permissions(std::move(g11));
    }
  }
  if (mpe) {  // G12: the model-quality account always, the others in debug mode.
    const Roles r{dbg, dbg, dbg, dbg, dbg, true};
    std::vector<PermissionGrant> g12;
    run_and_read(g12, "retrieve_model_quality_report", r);
    g12.push_back(grant(retrieve_data_room(), r));
    g12.push_back(grant(retrieve_published_datasets(), r));
    add_permissions(std::move(g12));
  }
}

namespace {

std::string quoted_list(const std::vector<std::string>& emails) {
  std::string out = "[";
  for (std::size_t i = 0; i < emails.size(); ++i) {
    if (i > 0) out += ", ";
    out += json::quote_for_message(emails[i]);
  }
  return out + "]";
}

void check_single_role(const std::unordered_set<std::string_view>& a, const std::unordered_set<std::string_view>& b,
                       const std::vector<std::string>& a_list, const std::vector<std::string>& b_list) {
  // Walk the smaller set (the first when both are equally large), in its
  // list's order, so the reported e-mail does not depend on hashing.
  const bool walk_b = b.size() < a.size();
  const auto& walked = walk_b ? b_list : a_list;
  const auto& other = walk_b ? a : b;
  for (const std::string& email : walked)
    if (other.contains(email)) throw error::CompileError("User " + email + " cannot have multiple roles");
}

void add_user_permissions(std::vector<::data_room::ConfigurationElement>& elements, std::string_view prefix,
                          const std::vector<std::string>& emails, const std::vector<Permission>& permissions) {
  for (const std::string& email : emails) {
    ::data_room::ConfigurationElement& element = elements.emplace_back();
    element.id = std::string(prefix) + email;
    ::data_room::UserPermission& user = element.element.set_UserPermission();
    user.email = email;
    user.permissions = permissions;
    user.authentication_method_id = "authentication_method";
  }
}

}  // namespace

namespace {

// Runs the node graph and the role checks: after it, only the participants'
// elements are missing from the context's elements.
void build(AbMediaCompiler& context) {
  context.add_compute_nodes();
  const ComputeView& compute = context.compute;
  const std::unordered_set<std::string_view> advertisers(compute.advertiser_emails.begin(),
                                                         compute.advertiser_emails.end());
  if (!advertisers.contains(compute.main_advertiser_email))
    throw error::CompileError("User " + compute.main_advertiser_email +
                              " is set as the main advertiser, however is not listed in the advertiser list " +
                              quoted_list(compute.advertiser_emails));
  const std::unordered_set<std::string_view> publishers(compute.publisher_emails.begin(),
                                                        compute.publisher_emails.end());
  if (!publishers.contains(compute.main_publisher_email))
    throw error::CompileError("User " + compute.main_publisher_email +
                              " is set as the main publisher, however is not listed in the publisher list " +
                              quoted_list(compute.publisher_emails));
  const std::unordered_set<std::string_view> observers(compute.observer_emails.begin(),
                                                       compute.observer_emails.end());
  const std::unordered_set<std::string_view> agencies(compute.agency_emails.begin(), compute.agency_emails.end());
  check_single_role(advertisers, publishers, compute.advertiser_emails, compute.publisher_emails);
  check_single_role(advertisers, observers, compute.advertiser_emails, compute.observer_emails);
  check_single_role(advertisers, agencies, compute.advertiser_emails, compute.agency_emails);
  check_single_role(publishers, observers, compute.publisher_emails, compute.observer_emails);
  check_single_role(publishers, agencies, compute.publisher_emails, compute.agency_emails);
  check_single_role(observers, agencies, compute.observer_emails, compute.agency_emails);
  if (shared::enable_data_partner(context.features) && compute.data_partner_emails == nullptr)
    throw error::CompileError("Data partner emails not provided");
}

const std::vector<std::string> kModelQualityAccount{std::string(MODEL_QUALITY_EMAIL)};

// The participants' elements, role by role: (id prefix, e-mails, role index).
template <class Each>
void for_each_participant_group(const AbMediaCompiler& context, Each each) {
  const ComputeView& compute = context.compute;
  each("permission_advertiser_", compute.advertiser_emails, 0);
  each("permission_publisher_", compute.publisher_emails, 1);
  each("permission_observer_", compute.observer_emails, 2);
  each("permission_agency_", compute.agency_emails, 3);
  if (shared::enable_data_partner(context.features))
    each("permission_data_partner_", *compute.data_partner_emails, 4);
  const bool model_quality = context.encode_grants ? !context.granted_bytes.roles[5].empty()
                                                   : !context.model_quality_permissions.empty();
  if (model_quality) each("permission_velmora_", kModelQualityAccount, 5);
}

::data_room::DataRoom room_without_configuration(const ComputeView& compute) {
  ::data_room::DataRoom room;
  room.id = compute.id;
  room.name = compute.name;
  room.description = compute.name;
  room.governance_protocol.emplace().policy.set_AffectedDataOwnersApprovePolicy();
  return room;
}

}  // namespace

::data_room::DataRoom compile(const VersionTraits& traits, const ComputeView& compute,
                              const std::vector<std::string>& features,
                              const media::records::ConsumerRequirements& consumes) {
  AbMediaCompiler context(traits, compute, consumes, features);
  build(context);
  auto& elements = context.configuration_elements;
  for_each_participant_group(context, [&](std::string_view prefix, const std::vector<std::string>& emails,
                                          std::size_t role) {
    add_user_permissions(elements, prefix, emails, context.permissions[role]);
  });
  ::data_room::DataRoom room = room_without_configuration(compute);
  room.initial_configuration.emplace().elements = std::move(elements);
  return room;
}

// The same bytes as encoding compile()'s room length-delimited. A role's
// permission list, which every participant of the role carries whole, is
// encoded once and its bytes repeated, instead of copying the list into
// each participant's element; the output is sized first and written once.
std::string compile_serialized(const VersionTraits& traits, const ComputeView& compute,
                               const std::vector<std::string>& features,
                               const media::records::ConsumerRequirements& consumes) {
  AbMediaCompiler context(traits, compute, consumes, features);
  context.encode_grants = true;
  build(context);

  // The participants' elements, each around its role's encoded permissions.
  std::vector<room_encoding::Participant> participants;
  const auto& permission_bytes = context.granted_bytes.roles;
  for_each_participant_group(context, [&](std::string_view prefix, const std::vector<std::string>& emails,
                                          std::size_t role) {
    for (const std::string& email : emails)
      participants.push_back({std::string(prefix) + email, email, permission_bytes[role]});
  });
  ::data_room::DataRoomConfiguration graph;
  graph.elements = std::move(context.configuration_elements);
  return room_encoding::write_room(room_without_configuration(compute), graph, participants);
}

}  // namespace kvl::ab_media::compiler
