// The node builders, the permission helpers and the feature tests.
#include <algorithm>
#include <utility>

#include "kvl/media_insights/compiler/context.hpp"
#include "kvl/proto/codec.hpp"
#include "kvl/resources/resources.hpp"
#include "kvl/room_encoding/room_encoding.hpp"

namespace kvl::media_insights::compiler {
namespace {

constexpr std::uint64_t kMinimumContainerMemory = 2147483648ULL;
constexpr float kChunkCacheRatio = 1.0f;

::data_room::ConfigurationElement& add_branch(std::vector<::data_room::ConfigurationElement>& elements, std::string id,
                                            proto::Blob config, std::vector<std::string> dependencies,
                                            ::data_room::ComputeNodeOutputFormat format, std::uint32_t protocol,
                                            const std::string& attestation_id) {
  ::data_room::ConfigurationElement& element = elements.emplace_back();
  element.id = id;
  ::data_room::ComputeNode& node = element.element.set_ComputeNode();
  node.node_name = std::move(id);
  ::data_room::ComputeNodeBranch& branch = node.node.set_Branch();
  branch.config = std::move(config);
  branch.dependencies = std::move(dependencies);
  branch.output_format = format;
  branch.protocol.emplace().version = protocol;
  branch.attestation_specification_id = attestation_id;
  return element;
}

using room_encoding::static_content_configuration;

::data_room::Permission with_node(std::string node_id, auto setter) {
  ::data_room::Permission permission;
  setter(permission.permission) = std::move(node_id);
  return permission;
}

}  // namespace

compute_container::MountPoint mount(std::string path, std::string node) {
  compute_container::MountPoint point;
  point.path = std::move(path);
  point.dependency = std::move(node);
  return point;
}

::data_room::Permission P::execute_compute(std::string node_id) {
  return with_node(std::move(node_id), [](auto& p) -> auto& { return p.set_ExecuteComputePermission().compute_node_id; });
}
::data_room::Permission P::retrieve_compute_result(std::string node_id) {
  return with_node(std::move(node_id),
                   [](auto& p) -> auto& { return p.set_RetrieveComputeResultPermission().compute_node_id; });
}
::data_room::Permission P::leaf_crud(std::string node_id) {
  return with_node(std::move(node_id), [](auto& p) -> auto& { return p.set_LeafCrudPermission().leaf_node_id; });
}

MediaInsightsCompiler::MediaInsightsCompiler(const VersionTraits& version_traits, const ComputeView& compute_view,
                                             const std::vector<std::string>& room_features)
    : traits(version_traits),
      driver_attestation_id("attestation_specification-" + compute_view.driver->id),
      python_attestation_id("attestation_specification-" + compute_view.python->id),
      compute(compute_view),
      features(room_features),
      driver_worker_protocol(compute_view.driver->workerProtocol),
      python_worker_protocol(compute_view.python->workerProtocol) {
  elements.reserve(160);  // the largest graph has about 130 elements
}

bool MediaInsightsCompiler::has_feature(const std::vector<std::string>& features, std::string_view name) {
  return std::find(features.begin(), features.end(), name) != features.end();
}
bool MediaInsightsCompiler::enable_model_performance_evaluation(const std::vector<std::string>& f) {
  return has_feature(f, "ENABLE_MODEL_PERFORMANCE_EVALUATION") && has_feature(f, "ENABLE_LOOKALIKE");
}
bool MediaInsightsCompiler::enable_insights(const std::vector<std::string>& f) { return has_feature(f, "ENABLE_INSIGHTS"); }
bool MediaInsightsCompiler::enable_retargeting(const std::vector<std::string>& f) {
  return has_feature(f, "ENABLE_RETARGETING");
}
bool MediaInsightsCompiler::enable_lookalike(const std::vector<std::string>& f) { return has_feature(f, "ENABLE_LOOKALIKE"); }
bool MediaInsightsCompiler::enable_data_partner(const std::vector<std::string>& f) {
  return has_feature(f, "ENABLE_DATA_PARTNER");
}
bool MediaInsightsCompiler::enable_advertiser_audience_download(const std::vector<std::string>& f) {
  return has_feature(f, "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD");
}
bool MediaInsightsCompiler::enable_exclusion_targeting(const std::vector<std::string>& f) {
  return has_feature(f, "ENABLE_EXCLUSION_TARGETING");
}

void MediaInsightsCompiler::add_permissions(std::vector<Grant> grants) {
  if (encode_grants) {
    for (auto& [permission, flags] : grants)
      granted_bytes.grant(std::move(permission), {flags.advertiser, flags.publisher, flags.observer, flags.agency,
                                                  flags.data_partner, flags.model_quality});
    return;
  }
  for (auto& [permission, flags] : grants) {
    const bool set[6] = {flags.advertiser, flags.publisher,    flags.observer,
                         flags.agency,     flags.data_partner, flags.model_quality};
    std::size_t last = 6;
    for (std::size_t role = 0; role < 6; ++role)
      if (set[role]) last = role;
    for (std::size_t role = 0; role < last; ++role)
      if (set[role]) permissions[role].push_back(permission);
    if (last < 6) permissions[last].push_back(std::move(permission));  // the last role takes the grant itself
  }
}

std::string_view MediaInsightsCompiler::resource(std::string_view name) const {
  std::string full(traits.resources);
  full += name;
  return resources::get(full);
}

void MediaInsightsCompiler::add_static_node(std::string name, std::string_view content) {
  add_branch(elements, std::move(name), static_content_configuration(content), {},
             ::data_room::ComputeNodeOutputFormat::Raw, driver_worker_protocol, driver_attestation_id);
}

void MediaInsightsCompiler::add_container_node(ContainerNode node) {
  container_node_ids.push_back(node.name);
  std::vector<std::string> dependencies;
  dependencies.reserve(node.mount_points.size() + node.additional_dependencies.size());
  for (const auto& point : node.mount_points) dependencies.push_back(point.dependency);
  for (auto& extra : node.additional_dependencies) dependencies.push_back(std::move(extra));

  compute_container::ContainerWorkerConfiguration configuration;
  compute_container::StaticImage& image = configuration.configuration.set_static_image();
  image.command = {"python3", node.script_path};
  image.mount_points = node.mount_points;
  image.output_path = "/output";
  image.enable_logs_on_error = image.enable_logs_on_success = has("ENABLE_DEBUG_MODE");
  if (!node.omit_memory_settings) {
    image.minimum_container_memory_size = kMinimumContainerMemory;
    image.extra_chunk_cache_size_to_available_memory_ratio = kChunkCacheRatio;
  }
  proto::Blob config = proto::encode_length_delimited(configuration);
  auto& element = add_branch(elements, std::move(node.name), std::move(config),
                             std::move(dependencies), ::data_room::ComputeNodeOutputFormat::Zip, python_worker_protocol,
                             python_attestation_id);
  if (node.rate_limiting) element.element.get_ComputeNode()->rate_limiting = std::move(*node.rate_limiting);
}

namespace {
// The two static nodes that every package container mounts.
void add_package_mounts(std::vector<compute_container::MountPoint>& mounts) {
  mounts.push_back(mount("zv_media_vud.tar.gz", "zv_media_vud"));
  mounts.push_back(mount("lm_vud_config.json", "lm_vud_config.json"));
}
}  // namespace

void MediaInsightsCompiler::add_ingestion_node(std::string name, std::string_view script, std::string dataset_id,
                                               bool validated) {
  std::string script_node = name + "_script";
  add_static_node(script_node, script);
  ContainerNode node;
  node.mount_points.push_back(mount("ingest.py", std::move(script_node)));
  node.mount_points.push_back(mount(dataset_id, validated ? dataset_id + "_validation" : dataset_id));
  add_package_mounts(node.mount_points);
  if (validated) node.additional_dependencies.push_back(dataset_id + "_validation_check");
  node.name = std::move(name);
  node.script_path = "/input/ingest.py";
  node.omit_memory_settings = !traits.memory_settings;
  add_container_node(std::move(node));
}

void MediaInsightsCompiler::add_ingest_matching_node() {
  add_static_node("ingest_matching_script", resource("ingest_matching_script"));
  ContainerNode node;
  node.mount_points = {mount("ingest.py", "ingest_matching_script"), mount("ingest_audiences", "ingest_audiences"),
                       mount("matching", "matching")};
  add_package_mounts(node.mount_points);
  node.name = "ingest_matching";
  node.script_path = "/input/ingest.py";
  node.omit_memory_settings = !traits.memory_settings;
  add_container_node(std::move(node));
}

void MediaInsightsCompiler::add_report_node() {
  compute_container::ContainerWorkerConfiguration configuration;
  compute_container::StaticImage& image = configuration.configuration.set_static_image();
  image.command = {"cp", "/input/upstream/report.json", "/output/report.json"};
  image.mount_points = {mount("upstream", "ingest_audiences")};
  image.output_path = "/output";
  image.enable_logs_on_error = image.enable_logs_on_success = true;
  proto::Blob config = proto::encode_length_delimited(configuration);
  add_branch(elements, "ingest_audiences_report", std::move(config), {"ingest_audiences"},
             ::data_room::ComputeNodeOutputFormat::Zip, python_worker_protocol, python_attestation_id);
}

void MediaInsightsCompiler::add_script_container(std::string name, std::vector<compute_container::MountPoint> mounts,
                                                 bool omit_memory_settings, std::string script_mount) {
  std::string script_node = name + "_script.py";
  add_static_node(script_node, resource(script_node));
  ContainerNode node;
  node.mount_points.reserve(mounts.size() + 1);
  node.mount_points.push_back(mount(script_mount, std::move(script_node)));
  for (auto& point : mounts) node.mount_points.push_back(std::move(point));
  node.name = std::move(name);
  node.script_path = "/input/" + script_mount;
  node.omit_memory_settings = omit_memory_settings;
  add_container_node(std::move(node));
}

void MediaInsightsCompiler::add_persist_lookalike_audience_users_node() {
  std::vector<compute_container::MountPoint> mounts = {mount("activated_audiences.json", "activated_audiences.json"),
                                                       mount("score_users", "score_users")};
  add_package_mounts(mounts);
  add_script_container("persist_lookalike_audience_users", std::move(mounts));
}

void MediaInsightsCompiler::add_retrieve_model_quality_report() {
  std::vector<compute_container::MountPoint> mounts = {
      mount("score_users", "score_users"),
      mount("score_users_for_model_evaluation", "score_users_for_model_evaluation")};
  add_package_mounts(mounts);
  add_script_container("retrieve_model_quality_report", std::move(mounts));
}

void MediaInsightsCompiler::add_get_audience_user_list_for_advertiser_node() {
  const std::string name = "get_audience_user_list_for_advertiser";
  std::string script_node = name + "_script.py";
  add_static_node(script_node, resource(script_node));
  ::data_room::ConfigurationElement& parameter = elements.emplace_back();
  parameter.id = "requested_audience.json";
  ::data_room::ComputeNode& compute_node = parameter.element.set_ComputeNode();
  compute_node.node_name = "requested_audience.json";
  compute_node.node.set_Parameter().is_required = true;

  ContainerNode node;
  node.mount_points = {mount("run.py", std::move(script_node)),
                       mount("get_audiences_for_advertiser", "get_audiences_for_advertiser"),
                       mount("requested_audience.json", "requested_audience.json")};
  add_package_mounts(node.mount_points);
  node.mount_points.push_back(mount("ingest_matching", "ingest_matching"));
  if (enable_lookalike(features))
    node.mount_points.push_back(mount("persist_lookalike_audience_users", "persist_lookalike_audience_users"));
  if (enable_retargeting(features) || enable_exclusion_targeting(features))
    node.mount_points.push_back(mount("overlap_basic", "overlap_basic"));
  node.name = name;
  node.script_path = "/input/run.py";
  add_container_node(std::move(node));
}

}  // namespace kvl::media_insights::compiler
