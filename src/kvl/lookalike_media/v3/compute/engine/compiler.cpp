#include "kvl/lookalike_media/v3/compute/engine/compiler.hpp"

#include <array>
#include <unordered_set>
#include <utility>

#include "kvl/error/error.hpp"
#include "kvl/json/json.hpp"
#include "kvl/media/compile/permissions.hpp"
#include "kvl/media/records/enclave_specification.hpp"
#include "kvl/media/records/advertiser_validation_config.hpp"
#include "kvl/proto/codec.hpp"
#include "kvl/proto/debug_text.hpp"
#include "kvl/resources/resources.hpp"
#include "kvl/validation/v2/validation.hpp"
#include "kvl/validation/v5/validation.hpp"

namespace kvl::lookalike_media::v3::compute::engine {

namespace {

// The computations of version 0: the views, the audience sizes and the
// modelled insights among them, and no training-data node of its own.
constexpr Computation kComputationsV0[] = {
    {"compute_relevant_users", {"ingest_embeddings", "ingest_segments"}, true, false},
    {"overlap_basic", {"ingest_matching", "ingest_audiences", "compute_relevant_users"}, true, false},
    {"consentless_overlap_insights",
     {"compute_relevant_users", "ingest_audiences", "ingest_matching", "ingest_demographics", "ingest_segments"},
     true, false},
    {"score_users",
     {"ingest_demographics", "ingest_segments", "ingest_embeddings", "compute_relevant_users", "ingest_matching",
      "overlap_basic"},
     true, true},
    {"create_activated_audiences", {"activated_audiences.json", "score_users"}, true, true},
    {"get_lookalike_audience", {"activated_audiences.json", "requested_audience.json", "create_activated_audiences"},
     true, true},
    {"modelled_audience_insights",
     {"create_activated_audiences", "ingest_segments", "ingest_demographics", "compute_relevant_users"}, true, false},
    {"modelled_audience_insights_view", {"modelled_audience_insights", "activated_audiences.json"}, false, true},
    {"view_activated_audiences", {"activated_audiences.json"}, false, true},
    {"view_published_activated_audiences", {"activated_audiences.json"}, false, true},
    {"compute_audience_sizes", {"score_users"}, true, true},
};

// Version 1 on: the training data are prepared by a node of their own,
// which "score_users" reads.
constexpr Computation kComputations[] = {
    kComputationsV0[0],
    kComputationsV0[1],
    kComputationsV0[2],
    {"prepare_training_data",
     {"ingest_demographics", "ingest_segments", "ingest_embeddings", "compute_relevant_users", "ingest_matching",
      "overlap_basic"},
     true, false},
    {"score_users", {"prepare_training_data"}, true, true},
    kComputationsV0[4],
    kComputationsV0[5],
    kComputationsV0[6],
    kComputationsV0[7],
    kComputationsV0[8],
    kComputationsV0[9],
    kComputationsV0[10],
};

// resources, package mount, room configuration file, debug and evaluation
// features, rate-limited activated audiences, computations.
constexpr VersionTraits kTraits[] = {
    {"lookalike_media/compute/v0/", "zv_media_vud-0.3.0.tar.gz", false, false, true, kComputationsV0},
    {"lookalike_media/compute/v1/", "zv_media_vud.tar.gz", true, true, true, kComputations},
    {"lookalike_media/compute/v2/", "zv_media_vud.tar.gz", true, true, false, kComputations},
    {"lookalike_media/compute/v3/", "zv_media_vud.tar.gz", true, true, false, kComputations},
};

}  // namespace

template <int Version>
const VersionTraits& version_traits() {
  return kTraits[Version];
}
// Version 0's is also the graph of the flat rooms of version 2.
template const VersionTraits& version_traits<0>();

namespace {

constexpr std::string_view kAttestationPrefix = "attestation_specification-";
constexpr std::string_view kAuthenticationMethodId = "authentication_method";
constexpr std::string_view kDebugFeature = "ENABLE_DEBUG_MODE";

// The text of the script node `node`: the version's own where it has one,
// else the one the versions share.
template <int Version>
std::string_view script(std::string_view node) {
  std::string own(version_traits<Version>().resources);
  own.append(node);
  if (std::optional<std::string_view> text = resources::find(own)) return *text;
  std::string shared = "lookalike_media/compute/";
  shared.append(node);
  return resources::get(shared);
}

compute_container::MountPoint mount(std::string path, std::string dependency) {
  compute_container::MountPoint point;
  point.path = std::move(path);
  point.dependency = std::move(dependency);
  return point;
}

compute_container::MountPoint same_name(std::string node) {
  std::string path = node;
  return mount(std::move(path), std::move(node));
}

compute_container::MountPoint config_mount() { return same_name("lm_vud_config.json"); }

PermissionEntry entry(data_room::Permission permission, bool a, bool p, bool o, bool g) {
  return PermissionEntry{std::move(permission), a, p, o, g};
}

// Decodes an enclave specification's attestation text into its element.
data_room::ConfigurationElement attestation_element(std::string id,
                                                    const media::records::EnclaveSpecificationV0& spec) {
  data_room::ConfigurationElement element;
  element.id = std::move(id);
  element.element.set_AttestationSpecification(spec.decode_attestation());
  return element;
}

// Rust-style debug form of a list of texts: ["a", "b"].
std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out.append(", ");
    proto::append_quoted(out, items[i]);
  }
  out.push_back(']');
  return out;
}

}  // namespace

data_room::ConfigurationElement ContainerNode::into_element() && {
  compute_container::ContainerWorkerConfiguration config;
  compute_container::StaticImage& image = config.configuration.set_static_image();
  image.command = {"python3", script_path};
  std::vector<std::string> dependencies;
  dependencies.reserve(mount_points.size() + additional_dependencies.size());
  for (const auto& point : mount_points) dependencies.push_back(point.dependency);
  for (auto& dependency : additional_dependencies) dependencies.push_back(std::move(dependency));
  image.mount_points = std::move(mount_points);
  image.output_path = "/output";
  image.enable_logs_on_error = debug_mode;
  image.enable_logs_on_success = debug_mode;
  if (!use_worker_defaults) {
    image.minimum_container_memory_size = std::uint64_t{1} << 31;
    image.extra_chunk_cache_size_to_available_memory_ratio = 1.0f;
  }

  data_room::ConfigurationElement element;
  element.id = name;
  data_room::ComputeNode& node = element.element.set_ComputeNode();
  node.node_name = std::move(name);
  data_room::ComputeNodeBranch& branch = node.node.set_Branch();
  branch.config = proto::encode_length_delimited(config);
  branch.dependencies = std::move(dependencies);
  branch.output_format = data_room::ComputeNodeOutputFormat::Zip;
  branch.protocol.emplace().version = worker_protocol;
  branch.attestation_specification_id = std::string(attestation_specification_id);
  if (rate_limiting) node.rate_limiting = std::move(*rate_limiting);
  return element;
}

std::vector<PermissionEntry> debug_node_permissions(std::string_view node) {
  std::vector<PermissionEntry> entries;
  entries.reserve(4);
  for (std::string_view suffix : {std::string_view("_log"), std::string_view("_timer_report")}) {
    std::string id = std::string(node) + std::string(suffix);
    entries.push_back(entry(media::compile::P::execute_compute(id), true, true, true, true));
    entries.push_back(entry(media::compile::P::retrieve_compute_result(std::move(id)), true, true, true, true));
  }
  return entries;
}

template <int Version>
ComputeCompiler<Version>::ComputeCompiler(const Compute& compute_, const std::vector<std::string>& features_,
                                          const feature::Requirements& requirements_)
    : driver_attestation_specification_id(std::string(kAttestationPrefix) + compute_.driver_enclave_specification.id),
      python_attestation_specification_id(std::string(kAttestationPrefix) + compute_.python_enclave_specification.id),
      compute(compute_),
      requirements(requirements_),
      features(features_),
      driver_worker_protocol(compute_.driver_enclave_specification.workerProtocol),
      python_worker_protocol(compute_.python_enclave_specification.workerProtocol) {
  for (const std::string& feature : features) {
    if (feature == "ENABLE_AUDIT_LOG_RETRIEVAL") audit_log_ = true;
    else if (feature == "ENABLE_MODEL_PERFORMANCE_EVALUATION") model_evaluation_ = true;
    else if (feature == "ENABLE_DEV_COMPUTATIONS") dev_computations_ = true;
    else if (feature == kDebugFeature) debug_mode_ = true;
    else if (feature == "ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET") rate_limiting_ = true;
  }
  if (!version_traits<Version>().debug_and_evaluation) model_evaluation_ = debug_mode_ = false;
}

template <int Version>
void ComputeCompiler<Version>::add_permissions(std::vector<PermissionEntry> entries) {
  for (PermissionEntry& e : entries) {
    if (e.advertiser) advertiser_permissions.push_back(e.permission);
    if (e.publisher) publisher_permissions.push_back(e.permission);
    if (e.observer) observer_permissions.push_back(e.permission);
    if (e.agency) agency_permissions.push_back(e.permission);
  }
}

template <int Version>
StaticContentNode ComputeCompiler<Version>::static_node(std::string name, std::string_view content) const {
  return StaticContentNode{std::move(name), content, driver_attestation_specification_id, driver_worker_protocol};
}

template <int Version>
ContainerNode ComputeCompiler<Version>::container(std::string name, std::string script_path,
                                                  std::vector<compute_container::MountPoint> mounts,
                                                  bool use_worker_defaults) const {
  ContainerNode node;
  node.mount_points = std::move(mounts);
  node.name = std::move(name);
  node.script_path = std::move(script_path);
  node.attestation_specification_id = python_attestation_specification_id;
  node.worker_protocol = python_worker_protocol;
  node.use_worker_defaults = use_worker_defaults;
  node.debug_mode = enable_debug_mode();
  return node;
}

template <int Version>
void ComputeCompiler<Version>::append(StaticContentNode node) {
  configuration_elements.push_back(node.to_element());
}

template <int Version>
void ComputeCompiler<Version>::append(ContainerNode node) {
  configuration_elements.push_back(std::move(node).into_element());
}

template <int Version>
void ComputeCompiler<Version>::add_copy_out_node(std::string name, std::string_view upstream,
                                                 std::vector<std::string> command) {
  compute_container::ContainerWorkerConfiguration config;
  compute_container::StaticImage& image = config.configuration.set_static_image();
  image.command = std::move(command);
  image.mount_points.push_back(mount("upstream", std::string(upstream)));
  image.output_path = "/output";
  image.enable_logs_on_error = true;
  image.enable_logs_on_success = true;

  data_room::ConfigurationElement element;
  element.id = name;
  data_room::ComputeNode& node = element.element.set_ComputeNode();
  node.node_name = std::move(name);
  data_room::ComputeNodeBranch& branch = node.node.set_Branch();
  branch.config = proto::encode_length_delimited(config);
  branch.dependencies = {std::string(upstream)};
  branch.output_format = data_room::ComputeNodeOutputFormat::Zip;
  branch.protocol.emplace().version = python_worker_protocol;
  branch.attestation_specification_id = python_attestation_specification_id;
  configuration_elements.push_back(std::move(element));
}

template <int Version>
std::vector<compute_container::MountPoint> ComputeCompiler<Version>::mounts(
    compute_container::MountPoint script_mount, std::vector<compute_container::MountPoint> nodes, bool package) const {
  const VersionTraits& traits = version_traits<Version>();
  std::vector<compute_container::MountPoint> result;
  result.reserve(nodes.size() + 3);
  result.push_back(std::move(script_mount));
  for (compute_container::MountPoint& node : nodes) result.push_back(std::move(node));
  if (package) result.push_back(mount(std::string(traits.package_mount), "zv_media_vud"));
  if (traits.room_configuration) result.push_back(config_mount());
  return result;
}

template <int Version>
void ComputeCompiler<Version>::add_ingestion_node(std::string_view name, std::string_view script_text,
                                                  std::string_view dataset, bool validated) {
  std::string script_node = std::string(name) + "_script";
  append(static_node(script_node, script_text));
  const std::string data(dataset);
  ContainerNode node = container(
      std::string(name), "/input/ingest.py",
      mounts(mount("ingest.py", script_node), {mount(data, validated ? data + "_validation" : data)}, true), false);
  if (validated) node.additional_dependencies.push_back(data + "_validation_check");
  append(std::move(node));
}

template <int Version>
void ComputeCompiler<Version>::add_ingest_matching_node() {
  append(static_node("ingest_matching_script", script<Version>("ingest_matching_script")));
  append(container("ingest_matching", "/input/ingest.py",
                   mounts(mount("ingest.py", "ingest_matching_script"),
                          {same_name("ingest_audiences"), same_name("matching")}, true),
                   false));
}

template <int Version>
void ComputeCompiler<Version>::add_container_log_node(std::string_view upstream) {
  add_copy_out_node(std::string(upstream) + "_log", upstream,
                    {"sh", "-c", "cp /input/upstream/container.log /output/ 2> /dev/null || :"});
}

template <int Version>
void ComputeCompiler<Version>::add_timer_report_node(std::string_view upstream) {
  add_copy_out_node(std::string(upstream) + "_timer_report", upstream,
                    {"sh", "-c", "cp /input/upstream/timer_report.csv /output/ 2> /dev/null || :"});
}

template <int Version>
void ComputeCompiler<Version>::add_report_node() {
  add_copy_out_node("ingest_audiences_report", "ingest_audiences",
                    {"cp", "/input/upstream/report.json", "/output/report.json"});
}

template <int Version>
void ComputeCompiler<Version>::add_retrieve_model_quality_report() {
  append(static_node("retrieve_model_quality_report_script.py",
                     script<Version>("retrieve_model_quality_report_script.py")));
  append(container("retrieve_model_quality_report", "/input/run.py",
                   mounts(mount("run.py", "retrieve_model_quality_report_script.py"), {same_name("score_users")}, true),
                   true));
}

template <int Version>
void ComputeCompiler<Version>::add_computations() {
  for (const Computation& computation : version_traits<Version>().computations) {
    const std::string name = computation.name;
    const std::string script_node = name + "_script.py";
    append(static_node(script_node, script<Version>(script_node)));
    if (name == "get_lookalike_audience") {
      data_room::ConfigurationElement parameter;
      parameter.id = "requested_audience.json";
      data_room::ComputeNode& node = parameter.element.set_ComputeNode();
      node.node_name = "requested_audience.json";
      node.node.set_Parameter().is_required = true;
      configuration_elements.push_back(std::move(parameter));
    }
    const bool view = name == "view_published_activated_audiences";
    std::vector<compute_container::MountPoint> nodes;
    for (const char* m : computation.mounts) {
      if (m != nullptr) nodes.push_back(same_name(m));
    }
    append(container(name, view ? "/input/view.py" : "/input/run.py",
                     mounts(mount(view ? "view.py" : "run.py", script_node), std::move(nodes), computation.package),
                     computation.lightweight));
  }
}

template <int Version>
void ComputeCompiler<Version>::add_leaf(std::string name, bool required, bool rate_limited) {
  data_room::ConfigurationElement element;
  element.id = name;
  data_room::ComputeNode& node = element.element.set_ComputeNode();
  node.node_name = std::move(name);
  node.node.set_Leaf().is_required = required;
  if (rate_limited && enable_rate_limiting_on_publish_dataset()) {
    data_room::WindowRateLimitingConfig& window = node.rate_limiting.emplace().method.set_window();
    window.time_window_seconds = compute.rate_limit_publish_data_window_seconds;
    window.num_max_executions = compute.rate_limit_publish_data_num_per_window;
  }
  configuration_elements.push_back(std::move(element));
}

template <int Version>
void ComputeCompiler<Version>::add_compute_nodes() {
  using media::compile::P::execute_compute;
  using media::compile::P::leaf_crud;
  using media::compile::P::retrieve_compute_result;

  // Attestation specifications of the two enclaves.
  configuration_elements.push_back(
      attestation_element(driver_attestation_specification_id, compute.driver_enclave_specification));
  configuration_elements.push_back(
      attestation_element(python_attestation_specification_id, compute.python_enclave_specification));

  // Dataset leaves; the audiences table is validated, hashed matching ids
  // as SHA-256 hex.
  const format_types::v0::FormatType matching_format = compute.hash_matching_id_with.has_value()
                                                           ? format_types::v0::FormatType::HashSha256Hex
                                                           : compute.matching_id_format;
  const validation_config::ValidationConfig audiences_config = media::records::advertiser_validation_config(matching_format);
  add_leaf("audiences", true, true);
  kvl::validation::v2::add_nodes_for_validation(configuration_elements, validation_index_, "audiences", "audiences",
                                                audiences_config, driver_attestation_specification_id,
                                                driver_worker_protocol, python_attestation_specification_id,
                                                python_worker_protocol);
  add_leaf("matching", true, true);
  add_leaf("segments", true, true);
  add_leaf("demographics", false, true);
  add_leaf("embeddings", false, true);
  const VersionTraits& traits = version_traits<Version>();
  add_leaf("activated_audiences.json", false, traits.rate_limited_activated_audiences);

  // Ingestion.
  add_ingestion_node("ingest_demographics", script<Version>("ingest_demographics_script"), "demographics", false);
  add_ingestion_node("ingest_segments", script<Version>("ingest_segments_script"), "segments", false);
  add_ingestion_node("ingest_embeddings", script<Version>("ingest_embeddings_script"), "embeddings", false);
  add_ingestion_node("ingest_audiences", script<Version>("ingest_audiences_script"), "audiences", true);
  add_ingest_matching_node();
  add_report_node();

  // Worker package and room configuration file.
  append(static_node("zv_media_vud", resources::get(std::string(traits.resources) + "zv_media_vud")));
  if constexpr (Version == 0) {
    append(static_node("media_data_room_config.json", "{}"));
  } else {
    v1::LookalikeMediaDataRoomConfigV1 config{compute.model_evaluation, compute.enable_debug_mode};
    std::string config_text;
    try {
      config_text = kvl::json::to_string(config);
    } catch (const kvl::json::Error& e) {
      throw error::CompileError(e);
    }
    StaticContentNode node = static_node("lm_vud_config.json", config_text);
    append(node);  // the element copies the text
  }

  add_computations();
  if (enable_model_performance_evaluation()) add_retrieve_model_quality_report();

  if (enable_debug_mode()) {
    std::vector<std::string_view> names{
        "compute_relevant_users", "prepare_training_data",  "score_users",
        "ingest_matching",        "ingest_audiences",       "ingest_demographics",
        "ingest_embeddings",      "ingest_segments",        "overlap_basic",
        "compute_audience_sizes", "consentless_overlap_insights", "modelled_audience_insights",
        "create_activated_audiences"};
    if (enable_model_performance_evaluation()) names.push_back("retrieve_model_quality_report");
    std::vector<PermissionEntry> entries;
    for (std::string_view name : names) {
      add_container_log_node(name);
      add_timer_report_node(name);
    }
    for (std::string_view name : names) {
      for (PermissionEntry& e : debug_node_permissions(name)) entries.push_back(std::move(e));
    }
    add_permissions(std::move(entries));
  }

  // The main permissions: roles advertiser, publisher, observer, agency.
  const std::string report = kvl::validation::v5::get_validation_report_id("audiences");
  std::vector<PermissionEntry> main;
  main.reserve(27);
  main.push_back(entry(media::compile::P::retrieve_data_room(), true, true, true, true));
  main.push_back(entry(media::compile::P::retrieve_published_datasets(), true, true, true, true));
  main.push_back(entry(media::compile::P::update_data_room_status(), true, true, false, true));
  main.push_back(entry(execute_compute("consentless_overlap_insights"), true, true, true, true));
  main.push_back(entry(retrieve_compute_result("consentless_overlap_insights"), true, true, true, true));
  main.push_back(entry(execute_compute("compute_audience_sizes"), true, true, true, true));
  main.push_back(entry(retrieve_compute_result("compute_audience_sizes"), true, false, false, true));
  main.push_back(entry(execute_compute("modelled_audience_insights"), true, false, false, true));
  main.push_back(entry(retrieve_compute_result("modelled_audience_insights"), true, false, false, true));
  main.push_back(entry(execute_compute("view_activated_audiences"), true, false, false, true));
  main.push_back(entry(retrieve_compute_result("view_activated_audiences"), true, false, false, true));
  main.push_back(entry(execute_compute("modelled_audience_insights_view"), false, true, false, false));
  main.push_back(entry(retrieve_compute_result("modelled_audience_insights_view"), false, true, false, false));
  main.push_back(entry(execute_compute("get_lookalike_audience"), false, true, false, false));
  main.push_back(entry(retrieve_compute_result("get_lookalike_audience"), false, true, false, false));
  main.push_back(entry(execute_compute("view_published_activated_audiences"), false, true, false, false));
  main.push_back(entry(retrieve_compute_result("view_published_activated_audiences"), false, true, false, false));
  main.push_back(entry(leaf_crud("activated_audiences.json"), true, false, false, true));
  main.push_back(entry(leaf_crud("audiences"), true, false, false, false));
  main.push_back(entry(execute_compute(report), true, false, false, false));
  main.push_back(entry(retrieve_compute_result(report), true, false, false, false));
  main.push_back(entry(leaf_crud("matching"), false, true, false, false));
  main.push_back(entry(leaf_crud("segments"), false, true, false, false));
  main.push_back(entry(leaf_crud("demographics"), false, true, false, false));
  main.push_back(entry(leaf_crud("embeddings"), false, true, false, false));
  main.push_back(entry(execute_compute("ingest_audiences_report"), true, false, false, true));
  main.push_back(entry(retrieve_compute_result("ingest_audiences_report"), true, false, false, true));
  add_permissions(std::move(main));

  if (enable_model_performance_evaluation()) {
    std::vector<PermissionEntry> quality;
    quality.push_back(entry(execute_compute("retrieve_model_quality_report"), true, true, true, true));
    quality.push_back(entry(retrieve_compute_result("retrieve_model_quality_report"), true, true, true, true));
    add_permissions(std::move(quality));
  }
  if (enable_audit_log_retrieval()) {
    std::vector<PermissionEntry> audit;
    audit.push_back(entry(media::compile::P::retrieve_audit_log(), true, true, true, true));
    add_permissions(std::move(audit));
  }
  if (enable_dev_computations()) {
    std::vector<PermissionEntry> dev;
    dev.push_back(entry(media::compile::P::execute_development_compute(), false, true, false, false));
    add_permissions(std::move(dev));
  }

  // Authentication method.
  data_room::ConfigurationElement authentication;
  authentication.id = std::string(kAuthenticationMethodId);
  data_room::AuthenticationMethod& method = authentication.element.set_AuthenticationMethod();
  method.zv_pki.emplace().root_certificate_pem = compute.authentication_root_certificate_pem;
  configuration_elements.push_back(std::move(authentication));
}

template <int Version>
data_room::DataRoom compile_compute(const ComputeOf<Version>& compute,
                                    const std::vector<std::string>& features,
                                    const feature::Requirements& requirements) {
  ComputeCompiler<Version> compiler(compute, features, requirements);
  compiler.add_compute_nodes();

  auto check_main = [](const std::string& main, const std::vector<std::string>& list, const char* role) {
    for (const std::string& email : list) {
      if (email == main) return;
    }
    throw error::CompileError("User " + main + " is set as the main " + role + ", however is not listed in the " +
                              role + " list " + debug_list(list));
  };
  check_main(compute.main_advertiser_email, compute.advertiser_emails, "advertiser");
  check_main(compute.main_publisher_email, compute.publisher_emails, "publisher");

  using Set = std::unordered_set<std::string_view>;
  auto to_set = [](const std::vector<std::string>& list) { return Set(list.begin(), list.end()); };
  const std::array<Set, 4> roles{to_set(compute.advertiser_emails), to_set(compute.publisher_emails),
                                 to_set(compute.observer_emails), to_set(compute.agency_emails)};
  for (std::size_t a = 0; a < roles.size(); ++a) {
    for (std::size_t b = a + 1; b < roles.size(); ++b) {
      const Set& small = roles[a].size() <= roles[b].size() ? roles[a] : roles[b];
      const Set& large = &small == &roles[a] ? roles[b] : roles[a];
      for (std::string_view email : small) {
        if (large.contains(email)) throw error::CompileError("User " + std::string(email) + " cannot have multiple roles");
      }
    }
  }

  const std::array<std::pair<const char*, const std::vector<std::string>*>, 4> users{{
      {"permission_advertiser_", &compute.advertiser_emails},
      {"permission_publisher_", &compute.publisher_emails},
      {"permission_observer_", &compute.observer_emails},
      {"permission_agency_", &compute.agency_emails},
  }};
  const std::array<const std::vector<data_room::Permission>*, 4> permissions{
      &compiler.advertiser_permissions, &compiler.publisher_permissions, &compiler.observer_permissions,
      &compiler.agency_permissions};
  for (std::size_t role = 0; role < users.size(); ++role) {
    for (const std::string& email : *users[role].second) {
      data_room::ConfigurationElement element;
      element.id = users[role].first + email;
      data_room::UserPermission& user = element.element.set_UserPermission();
      user.email = email;
      user.permissions = *permissions[role];
      user.authentication_method_id = std::string(kAuthenticationMethodId);
      compiler.configuration_elements.push_back(std::move(element));
    }
  }

  data_room::DataRoom room;
  room.id = compute.id;
  room.name = compute.name;
  room.description = compute.name;
  room.governance_protocol.emplace().policy.set_AffectedDataOwnersApprovePolicy();
  room.initial_configuration.emplace().elements = std::move(compiler.configuration_elements);
  return room;
}

template class ComputeCompiler<0>;
template class ComputeCompiler<1>;
template class ComputeCompiler<2>;
template class ComputeCompiler<3>;
template data_room::DataRoom compile_compute<0>(const ComputeOf<0>&, const std::vector<std::string>&,
                                                const feature::Requirements&);
template data_room::DataRoom compile_compute<1>(const ComputeOf<1>&, const std::vector<std::string>&,
                                                const feature::Requirements&);
template data_room::DataRoom compile_compute<2>(const ComputeOf<2>&, const std::vector<std::string>&,
                                                const feature::Requirements&);
template data_room::DataRoom compile_compute<3>(const ComputeOf<3>&, const std::vector<std::string>&,
                                                const feature::Requirements&);

}  // namespace kvl::lookalike_media::v3::compute::engine
