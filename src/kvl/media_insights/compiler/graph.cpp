// The node graph of media insights rooms of compute versions 3 to 5, and the
// compile entry that wraps it into a data room.
#include <array>
#include <iterator>
#include <memory>
#include <unordered_set>
#include <utility>

#include "kvl/error/error.hpp"
#include "kvl/json/error.hpp"
#include "kvl/json/json.hpp"
#include "kvl/lookalike_media/v3/compute/v3/advertiser_validation_config.hpp"
#include "kvl/media_insights/compiler/context.hpp"
#include "kvl/proto/codec.hpp"
#include "kvl/room_encoding/bounded_cache.hpp"
#include "kvl/room_encoding/room_encoding.hpp"
#include "kvl/validation/v2/validation.hpp"
#include "kvl/validation/v6/validation.hpp"
#include "kvl/validation/v7/validation.hpp"

namespace kvl::media_insights::compiler {
namespace {

using Mounts = std::vector<compute_container::MountPoint>;

// Role flags by the initials of the groups that receive a permission.
constexpr RoleFlags kAll5{true, true, true, true, true, false};          // all but the model-quality account
constexpr RoleFlags kAdvPubAgy{true, true, false, true, false, false};
constexpr RoleFlags kAdvPubObsAgy{true, true, true, true, false, false};
constexpr RoleFlags kAdvAgy{true, false, false, true, false, false};
constexpr RoleFlags kAdvObsAgy{true, false, true, true, false, false};
constexpr RoleFlags kPub{false, true, false, false, false, false};
constexpr RoleFlags kAdv{true, false, false, false, false, false};
constexpr RoleFlags kDataPartner{false, false, false, false, true, false};
constexpr RoleFlags kModelQuality{false, false, false, false, false, true};

template <class Set>
::data_room::Permission plain(Set set) {
  ::data_room::Permission permission;
  set(permission.permission);
  return permission;
}

::data_room::Permission retrieve_data_room() { return plain([](auto& p) { p.set_RetrieveDataRoomPermission(); }); }
::data_room::Permission update_data_room_status() {
  return plain([](auto& p) { p.set_UpdateDataRoomStatusPermission(); });
}
::data_room::Permission retrieve_published_datasets() {
  return plain([](auto& p) { p.set_RetrievePublishedDatasetsPermission(); });
}
::data_room::Permission retrieve_audit_log() { return plain([](auto& p) { p.set_RetrieveAuditLogPermission(); }); }
::data_room::Permission execute_development_compute() {
  return plain([](auto& p) { p.set_ExecuteDevelopmentComputePermission(); });
}

Mounts with_package(Mounts mounts) {
  mounts.push_back(mount("zv_media_vud.tar.gz", "zv_media_vud"));
  mounts.push_back(mount("lm_vud_config.json", "lm_vud_config.json"));
  return mounts;
}

const char* json_bool(bool value) { return value ? "true" : "false"; }

}  // namespace

::data_room::ConfigurationElement& MediaInsightsCompiler::add_leaf(std::string id, bool is_required, bool rate_limited) {
  ::data_room::ConfigurationElement& element = elements.emplace_back();
  element.id = id;
  ::data_room::ComputeNode& node = element.element.set_ComputeNode();
  node.node_name = std::move(id);
  node.node.set_Leaf().is_required = is_required;
  if (rate_limited && has("ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET")) {
    ::data_room::WindowRateLimitingConfig& window = node.rate_limiting.emplace().method.set_window();
    window.time_window_seconds = compute.rate_limit_publish_data_window_seconds;
    window.num_max_executions = compute.rate_limit_publish_data_num_per_window;
  }
  return element;
}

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
  text += ",\"hideAbsoluteValuesFromInsights\":";
  text += json_bool(has("HIDE_ABSOLUTE_VALUES_FROM_INSIGHTS"));
  text += ",\"enableExclusionTargeting\":";
  text += json_bool(has("ENABLE_EXCLUSION_TARGETING"));
  text += "}";
  add_static_node("lm_vud_config.json", text);
}

void MediaInsightsCompiler::add_attestation(const lookalike_media::v0::EnclaveSpecificationV0& enclave,
                                            const std::string& element_id) {
  attestation::AttestationSpecification decoded = enclave.decode_attestation();
  ::data_room::ConfigurationElement& element = elements.emplace_back();
  element.id = element_id;
  element.element.set_AttestationSpecification(std::move(decoded));
}

void MediaInsightsCompiler::add_audiences_validation() {
  const auto config = lookalike_media::v3::compute::v3::advertiser_validation_config(
      compute.hash_matching_id ? format_types::v0::FormatType::HashSha256Hex : compute.matching_id_format);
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
  const std::vector<std::string> containers = container_node_ids;
  std::vector<Grant> grants;
  grants.reserve(containers.size() * 4);
  for (const std::string& id : containers) {
    for (const auto& [suffix, copied] : {std::pair{"_log", "container.log"}, std::pair{"_timer_report", "timer_report.csv"}}) {
      const char* const file = copied;  // clang before 16 captures no structured binding
      // Container ids are the builders' literals: each configuration is
      // encoded once per process and lent to every room.
      proto::Blob config = room_encoding::lend_shared_encoding(std::string(file) + '\0' + id, [&] {
        compute_container::ContainerWorkerConfiguration configuration;
        compute_container::StaticImage& image = configuration.configuration.set_static_image();
        image.command = {"sh", "-c", std::string("cp /input/upstream/") + file + " /output/ 2> /dev/null || :"};
        image.mount_points = {mount("upstream", id)};
        image.output_path = "/output";
        image.enable_logs_on_error = image.enable_logs_on_success = true;
        return proto::encode_length_delimited(configuration);
      });
      ::data_room::ConfigurationElement& element = elements.emplace_back();
      element.id = id + suffix;
      ::data_room::ComputeNode& node = element.element.set_ComputeNode();
      node.node_name = element.id;
      ::data_room::ComputeNodeBranch& branch = node.node.set_Branch();
      branch.config = std::move(config);
      branch.dependencies = {id};
      branch.output_format = ::data_room::ComputeNodeOutputFormat::Zip;
      branch.protocol.emplace().version = python_worker_protocol;
      branch.attestation_specification_id = python_attestation_id;
    }
    grants.emplace_back(P::execute_compute(id + "_log"), kAll5);
    grants.emplace_back(P::retrieve_compute_result(id + "_log"), kAll5);
    grants.emplace_back(P::execute_compute(id + "_timer_report"), kAll5);
    grants.emplace_back(P::retrieve_compute_result(id + "_timer_report"), kAll5);
  }
  add_permissions(std::move(grants));
}

void MediaInsightsCompiler::add_grants() {
  const bool audiences = enable_retargeting(features) || enable_lookalike(features) || enable_exclusion_targeting(features);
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
  const RoleFlags owner = enable_data_partner(features) ? kDataPartner : kAdv;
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
  if (enable_insights(features))
    add_permissions({{P::execute_compute("compute_insights"), kAll5},
                     {P::retrieve_compute_result("compute_insights"), kAdvPubObsAgy}});
  if (audiences) {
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
  if (enable_model_performance_evaluation(features))
    add_permissions({
        {P::execute_compute("retrieve_model_quality_report"), kModelQuality},
        {P::retrieve_compute_result("retrieve_model_quality_report"), kModelQuality},
        {retrieve_data_room(), kModelQuality},
        {retrieve_published_datasets(), kModelQuality},
    });
}

void MediaInsightsCompiler::add_compute_nodes() {
  add_head_nodes();
  add_body_nodes();
  add_tail_nodes();
}

void MediaInsightsCompiler::add_head_nodes() {
  add_configuration_file();
  add_static_node("zv_media_vud", resource("zv_media_vud"));
  add_attestation(*compute.driver, driver_attestation_id);
  add_attestation(*compute.python, python_attestation_id);
}

std::string MediaInsightsCompiler::body_key() const {
  room_encoding::CacheKey key;
  key.number(traits.version).number(features.size());
  for (const std::string& feature : features) key.text(feature);
  key.text(driver_attestation_id).number(driver_worker_protocol);
  key.text(python_attestation_id).number(python_worker_protocol);
  key.number(compute.hash_matching_id).number(static_cast<std::uint64_t>(compute.matching_id_format));
  key.number(compute.rate_limit_publish_data_window_seconds).number(compute.rate_limit_publish_data_num_per_window);
  return key.str();
}

void MediaInsightsCompiler::add_body_nodes() {
  add_leaf("audiences", true, true);
  add_audiences_validation();
  add_leaf("matching", true, true);
  add_leaf("segments", false, true);
  add_leaf("demographics", false, true);
  add_leaf("embeddings", false, true);
  add_leaf("activated_audiences.json", false, false);

  add_ingestion_node("ingest_demographics", resource("ingest_demographics_script"), "demographics", false);
  add_ingestion_node("ingest_segments", resource("ingest_segments_script"), "segments", false);
  add_ingestion_node("ingest_embeddings", resource("ingest_embeddings_script"), "embeddings", false);
  add_ingestion_node("ingest_audiences", resource("ingest_audiences_script"), "audiences", true);
  add_ingest_matching_node();
  add_report_node();

  // The base analysis; version 3 asks for the memory settings here too.
  const bool omit = !traits.memory_settings;
  add_script_container("compute_relevant_users", with_package({mount("ingest_embeddings", "ingest_embeddings"),
                                                               mount("ingest_segments", "ingest_segments")}),
                       omit);
  add_script_container("overlap_basic", with_package({mount("ingest_matching", "ingest_matching"),
                                                      mount("ingest_audiences", "ingest_audiences")}),
                       omit);
  add_script_container("compute_overlap_statistics", with_package({mount("overlap_basic", "overlap_basic")}), omit);

  const bool lookalike = enable_lookalike(features);
  const bool retargeting = enable_retargeting(features);
  const bool exclusion = enable_exclusion_targeting(features);
  if (lookalike) {
    add_script_container("prepare_training_data",
                         with_package({mount("ingest_demographics", "ingest_demographics"),
                                       mount("ingest_segments", "ingest_segments"),
                                       mount("ingest_embeddings", "ingest_embeddings"),
                                       mount("compute_relevant_users", "compute_relevant_users"),
                                       mount("ingest_matching", "ingest_matching"), mount("overlap_basic", "overlap_basic")}),
                         omit);
    add_script_container("score_users", with_package({mount("prepare_training_data", "prepare_training_data")}));
    add_script_container("score_users_for_model_evaluation",
                         with_package({mount("prepare_training_data", "prepare_training_data")}));
    add_persist_lookalike_audience_users_node();
  }
  if (enable_insights(features)) {
    add_script_container("compute_insights",
                         with_package({mount("compute_relevant_users", "compute_relevant_users"),
                                       mount("overlap_basic", "overlap_basic"), mount("ingest_audiences", "ingest_audiences"),
                                       mount("ingest_matching", "ingest_matching"),
                                       mount("ingest_demographics", "ingest_demographics"),
                                       mount("ingest_segments", "ingest_segments")}),
                         omit);
  }
  if (lookalike || retargeting || exclusion) {
    add_script_container("get_audiences_for_advertiser",
                         {mount("activated_audiences.json", "activated_audiences.json"),
                          mount("compute_available_audiences", "compute_available_audiences"),
                          mount("lm_vud_config.json", "lm_vud_config.json")});
    add_script_container("get_audiences_for_publisher",
                         {mount("activated_audiences.json", "activated_audiences.json"),
                          mount("lm_vud_config.json", "lm_vud_config.json")},
                         true, "view.py");
    Mounts available;
    if (lookalike) available.push_back(mount("score_users", "score_users"));
    if (exclusion) available.push_back(mount("ingest_matching", "ingest_matching"));
    available = with_package(std::move(available));
    if (retargeting || exclusion) available.push_back(mount("overlap_basic", "overlap_basic"));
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
    list.mount_points.push_back(mount("ingest_matching", "ingest_matching"));
    if (lookalike)
      list.mount_points.push_back(mount("persist_lookalike_audience_users", "persist_lookalike_audience_users"));
    if (retargeting || exclusion) list.mount_points.push_back(mount("overlap_basic", "overlap_basic"));
    list.name = "get_audience_user_list";
    list.script_path = "/input/run.py";
    add_container_node(std::move(list));

    if (enable_advertiser_audience_download(features)) add_get_audience_user_list_for_advertiser_node();
  }
  if (enable_model_performance_evaluation(features)) add_retrieve_model_quality_report();

  if (has("ENABLE_DEBUG_MODE")) add_debug_nodes();
  add_grants();
}

void MediaInsightsCompiler::add_tail_nodes() {
  ::data_room::ConfigurationElement& authentication = elements.emplace_back();
  authentication.id = "authentication_method";
  authentication.element.set_AuthenticationMethod().zv_pki.emplace().root_certificate_pem =
      std::string(compute.authentication_root_certificate_pem);
}

namespace {

// ["a", "b"] with the message escapes of the texts.
std::string quoted_list(const std::vector<std::string>& emails) {
  std::string out = "[";
  for (std::size_t i = 0; i < emails.size(); ++i) {
    if (i > 0) out += ", ";
    out += json::quote_for_message(emails[i]);
  }
  return out + "]";
}

void check_distinct(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::unordered_set<std::string_view> set_a(a.begin(), a.end());
  const std::unordered_set<std::string_view> set_b(b.begin(), b.end());
  const auto& smaller = set_b.size() < set_a.size() ? b : a;
  const auto& other = set_b.size() < set_a.size() ? set_a : set_b;
  for (const std::string& email : smaller)
    if (other.contains(email)) throw error::CompileError("User " + email + " cannot have multiple roles");
}

// One element per e-mail, each with the group's permissions; the last one
// takes the list itself, which compile no longer needs.
void add_user_permissions(std::vector<::data_room::ConfigurationElement>& elements, std::string_view prefix,
                          const std::vector<std::string>& emails, std::vector<::data_room::Permission>& permissions) {
  for (std::size_t i = 0; i < emails.size(); ++i) {
    const std::string& email = emails[i];
    ::data_room::ConfigurationElement& element = elements.emplace_back();
    element.id = std::string(prefix) + email;
    ::data_room::UserPermission& user = element.element.set_UserPermission();
    user.email = email;
    if (i + 1 < emails.size())
      user.permissions = permissions;
    else
      user.permissions = std::move(permissions);
    user.authentication_method_id = "authentication_method";
  }
}

bool contains(const std::vector<std::string>& list, std::string_view email) {
  for (const std::string& entry : list)
    if (entry == email) return true;
  return false;
}

}  // namespace

namespace {

// The user checks, which compile runs after the node graph.
void check_users(const MediaInsightsCompiler& context) {
  const ComputeView& compute = context.compute;
  const auto& advertisers = *compute.advertiser_emails;
  const auto& publishers = *compute.publisher_emails;
  const auto& observers = *compute.observer_emails;
  const auto& agencies = *compute.agency_emails;
  if (!contains(advertisers, compute.main_advertiser_email))
    throw error::CompileError("User " + std::string(compute.main_advertiser_email) +
                              " is set as the main advertiser, however is not listed in the advertiser list " +
                              quoted_list(advertisers));
  if (!contains(publishers, compute.main_publisher_email))
    throw error::CompileError("User " + std::string(compute.main_publisher_email) +
                              " is set as the main publisher, however is not listed in the publisher list " +
                              quoted_list(publishers));
  check_distinct(advertisers, publishers);
  check_distinct(advertisers, observers);
  check_distinct(advertisers, agencies);
  check_distinct(publishers, observers);
  check_distinct(publishers, agencies);
  check_distinct(observers, agencies);
  if (MediaInsightsCompiler::enable_data_partner(context.features) && compute.data_partner_emails == nullptr)
    throw error::CompileError("Data partner emails not provided");
}

const std::vector<std::string> kModelQualityAccount{std::string(MODEL_QUALITY_EMAIL)};

// The participants' groups in element order: (id prefix, e-mails, role
// index); the model-quality account takes part when it has grants.
template <class Each>
void for_each_participant_group(const MediaInsightsCompiler& context, bool model_quality, Each each) {
  const ComputeView& compute = context.compute;
  each("permission_advertiser_", *compute.advertiser_emails, 0);
  each("permission_publisher_", *compute.publisher_emails, 1);
  each("permission_observer_", *compute.observer_emails, 2);
  each("permission_agency_", *compute.agency_emails, 3);
  if (MediaInsightsCompiler::enable_data_partner(context.features))
    each("permission_data_partner_", *compute.data_partner_emails, 4);
  if (model_quality) each("permission_velmora_", kModelQualityAccount, 5);
}

::data_room::DataRoom room_without_configuration(const ComputeView& compute) {
  ::data_room::DataRoom room;
  room.id = std::string(compute.id);
  room.name = std::string(compute.name);
  room.description = std::string(compute.name);
  room.governance_protocol.emplace().policy.set_AffectedDataOwnersApprovePolicy();
  return room;
}

}  // namespace

::data_room::DataRoom compile(const VersionTraits& traits, const ComputeView& compute,
                            const std::vector<std::string>& features) {
  MediaInsightsCompiler context(traits, compute, features);
  context.add_compute_nodes();
  check_users(context);
  auto& elements = context.elements;
  elements.reserve(elements.size() + compute.advertiser_emails->size() + compute.publisher_emails->size() +
                   compute.observer_emails->size() + compute.agency_emails->size() +
                   (compute.data_partner_emails != nullptr ? compute.data_partner_emails->size() : 0) + 1);
  for_each_participant_group(context, !context.model_quality_permissions.empty(),
                             [&](std::string_view prefix, const std::vector<std::string>& emails, std::size_t role) {
    add_user_permissions(elements, prefix, emails, context.permissions[role]);
  });
  ::data_room::DataRoom room = room_without_configuration(compute);
  room.initial_configuration.emplace().elements = std::move(elements);
  return room;
}

namespace {

// The encoded body of a room (MediaInsightsCompiler::add_body_nodes): its
// elements, and the encoded grants of each role.
struct EncodedBody {
  std::string elements;
  std::array<std::string, 6> roles;
};

// Rooms of a platform mostly share their enclave specifications and differ
// in a few feature switches; a handful of bodies covers them.
room_encoding::BoundedCache<EncodedBody>& body_cache() {
  static auto* cache = new room_encoding::BoundedCache<EncodedBody>(32);
  return *cache;
}

}  // namespace

// The same bytes as encoding compile()'s room length-delimited: each grant
// is encoded once into its roles' bytes, which every participant of the
// role carries whole, instead of copying the lists into each participant's
// element; the body of the graph is encoded once for every room that agrees
// on its key, and kept in a bounded process cache.
std::string compile_serialized(const VersionTraits& traits, const ComputeView& compute,
                               const std::vector<std::string>& features) {
  MediaInsightsCompiler context(traits, compute, features);
  context.encode_grants = true;
  context.add_head_nodes();
  const std::size_t head = context.elements.size();
  const std::shared_ptr<const EncodedBody> body = body_cache().get_or_make(context.body_key(), [&] {
    context.add_body_nodes();
    EncodedBody encoded;
    ::data_room::DataRoomConfiguration elements;
    elements.elements.assign(std::make_move_iterator(context.elements.begin() + head),
                             std::make_move_iterator(context.elements.end()));
    context.elements.resize(head);
    proto::encode_append(elements, encoded.elements);
    encoded.roles = std::move(context.granted_bytes.roles);
    return encoded;
  });
  context.add_tail_nodes();
  check_users(context);

  std::vector<room_encoding::Participant> participants;
  const auto& permission_bytes = body->roles;
  for_each_participant_group(context, !permission_bytes[5].empty(),
                             [&](std::string_view prefix, const std::vector<std::string>& emails, std::size_t role) {
    for (const std::string& email : emails)
      participants.push_back({std::string(prefix) + email, email, permission_bytes[role]});
  });
  ::data_room::DataRoomConfiguration head_part, tail_part;
  head_part.elements.assign(std::make_move_iterator(context.elements.begin()),
                            std::make_move_iterator(context.elements.begin() + head));
  tail_part.elements.assign(std::make_move_iterator(context.elements.begin() + head),
                            std::make_move_iterator(context.elements.end()));
  return room_encoding::write_room(room_without_configuration(compute),
                                   {{&head_part, {}}, {nullptr, body->elements}, {&tail_part, {}}}, participants);
}

}  // namespace kvl::media_insights::compiler
