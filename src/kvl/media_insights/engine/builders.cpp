// The node builders, the permission helpers and the feature tests.
#include <algorithm>
#include <utility>

#include "kvl/media_insights/engine/context.hpp"
#include "kvl/proto/codec.hpp"
#include "kvl/resources/resources.hpp"
#include "kvl/room_encoding/room_encoding.hpp"

namespace kvl::media_insights::engine {
MediaInsightsCompiler::MediaInsightsCompiler(const VersionTraits& version_traits, const ComputeView& compute_view,
                                             const std::vector<std::string>& room_features, const FixedParts* fixed)
    // the largest graph has about 130 elements
    : RoomBuilder(compute_view, room_features, fixed != nullptr ? 16 : 160), traits(version_traits), fixed_(fixed) {
  data_partner_role = traits.data_partner_role;
}

bool MediaInsightsCompiler::has_feature(const std::vector<std::string>& features, std::string_view name) {
  return media::compile::has_feature(features, name);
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

std::string_view MediaInsightsCompiler::resource(std::string_view name) const {
  std::string full(traits.resources);
  full += name;
  return resources::get(full);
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
  node.command = {"python3", "/input/ingest.py"};
  node.memory_settings = traits.memory_settings;
  add_container_node(std::move(node));
}

void MediaInsightsCompiler::add_ingest_matching_node() {
  add_static_node("ingest_matching_script", resource("ingest_matching_script"));
  ContainerNode node;
  node.mount_points = {mount("ingest.py", "ingest_matching_script"), mount("ingest_audiences", "ingest_audiences"),
                       mount("matching", "matching")};
  add_package_mounts(node.mount_points);
  node.name = "ingest_matching";
  node.command = {"python3", "/input/ingest.py"};
  node.memory_settings = traits.memory_settings;
  add_container_node(std::move(node));
}

void MediaInsightsCompiler::add_report_node() {
  add_copy_node("ingest_audiences_report", "ingest_audiences", {"cp", "/input/upstream/report.json", "/output/report.json"});
}

void MediaInsightsCompiler::add_script_container(std::string name, std::vector<compute_container::MountPoint> mounts,
                                                 bool memory_settings, std::string script_mount) {
  std::string script_node = name + "_script.py";
  add_static_node(script_node, resource(script_node));
  ContainerNode node;
  node.mount_points.reserve(mounts.size() + 1);
  node.mount_points.push_back(mount(script_mount, std::move(script_node)));
  for (auto& point : mounts) node.mount_points.push_back(std::move(point));
  node.name = std::move(name);
  node.command = {"python3", "/input/" + script_mount};
  node.memory_settings = memory_settings;
  add_container_node(std::move(node));
}

void MediaInsightsCompiler::add_persist_lookalike_audience_users_node() {
  std::vector<compute_container::MountPoint> mounts = {mount("activated_audiences.json", "activated_audiences.json"),
                                                       mount("score_users", "score_users")};
  add_package_mounts(mounts);
  add_script_container("persist_lookalike_audience_users", std::move(mounts));
}

void MediaInsightsCompiler::add_retrieve_model_quality_report() {
  std::vector<compute_container::MountPoint> mounts = {mount("score_users", "score_users")};
  if (traits.model_evaluation_scoring_node)
    mounts.push_back(mount("score_users_for_model_evaluation", "score_users_for_model_evaluation"));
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
  if (traits.exclusion_targeting) node.mount_points.push_back(mount("ingest_matching", "ingest_matching"));
  if (enable_lookalike(features))
    node.mount_points.push_back(mount("persist_lookalike_audience_users", "persist_lookalike_audience_users"));
  if (enable_retargeting(features) || exclusion_targeting())
    node.mount_points.push_back(mount("overlap_basic", "overlap_basic"));
  node.name = name;
  node.command = {"python3", "/input/run.py"};
  add_container_node(std::move(node));
}

}  // namespace kvl::media_insights::engine
