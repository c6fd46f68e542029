// The compile context's node builders: static and container nodes, the
// dataset ingestions, the debug-mode log and timer nodes, the parameter
// nodes and the scripted computations. Each builder appends its elements in
// call order; ids and mounts are fixed texts (the requests and the
// permissions address them).
#include <utility>

#include "kvl/ab_media/engine/context.hpp"
#include "kvl/env/env.hpp"
#include "kvl/error/error.hpp"
#include "kvl/proto/codec.hpp"
#include "kvl/proto/static_content.pb.hpp"
#include "kvl/resources/resources.hpp"
#include "kvl/room_encoding/room_encoding.hpp"

namespace kvl::ab_media::engine {
namespace {

using Mounts = std::vector<compute_container::MountPoint>;

constexpr std::string_view kPackage = "zv_media_vud";

// The last component of a script path ("/input/run.py" -> "run.py"); a
// trailing "/" is ignored; "", "/", "." and ".." have none.
std::string_view file_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") throw error::CompileError("Unable to get file name");
  return last;
}

Mounts with_script(std::string_view script_mount, std::string_view script_node, Mounts rest) {
  Mounts mounts;
  mounts.reserve(rest.size() + 3);
  mounts.push_back(mount(script_mount, script_node));
  for (auto& m : rest) mounts.push_back(std::move(m));
  return mounts;
}

}  // namespace

AbMediaCompiler::AbMediaCompiler(const VersionTraits& version_traits, const ComputeView& compute_view,
                                 const media::records::ConsumerRequirements& room_consumes,
                                 const std::vector<std::string>& room_features, const FixedParts* fixed)
    // the largest graph has about 220 elements
    : RoomBuilder(compute_view, room_features, fixed != nullptr ? 16 : 256),
      traits(version_traits),
      consumes(room_consumes),
      fixed_(fixed) {}

std::string_view AbMediaCompiler::resource(std::string_view name) const {
  std::string full(traits.resources);
  full += name;
  return resources::get(full);
}

void AbMediaCompiler::add_container_node(ContainerNode node) {
  media::compile::ContainerNode container;
  if (traits.python_environment) {
    data_science::v9::env::add_python_env_activation(node.name, elements, driver_attestation_id,
                                                     driver_worker_protocol);
    const std::string_view script = file_name(node.script_path);
    container.command = data_science::v9::env::get_python_command(PYTHON_ENV, node.name, script, node.mount_points);
  } else {
    container.command = {"python3", std::string(node.script_path)};
  }
  container.mount_points = std::move(node.mount_points);
  container.additional_dependencies = std::move(node.dependencies);
  container.name = std::string(node.name);
  RoomBuilder::add_container_node(std::move(container));
}

compute_container::MountPoint AbMediaCompiler::ingested(std::string_view dataset) const {
  const std::string path = "ingest_" + std::string(dataset);
  if (dataset == "embeddings" || !traits.python_environment) return mount(path, path);
  return mount(path, std::string(dataset) + "_validation");
}

void AbMediaCompiler::add_script_container(std::string_view name, Mounts mounts, std::string_view script_mount) {
  const std::string script_node = std::string(name) + "_script.py";
  add_static_node(script_node, resource(script_node));
  const std::string script_path = "/input/" + std::string(script_mount);
  add_container_node({with_script(script_mount, script_node, std::move(mounts)), {}, name, script_path});
}

// --- ingestion, log, timer and parameter nodes ---

void AbMediaCompiler::add_ingestion_node(std::string_view dataset, bool validated) {
  const std::string name = "ingest_" + std::string(dataset);
  const std::string script_node = name + "_script";
  add_static_node(script_node, resource(script_node));
  std::vector<std::string> waits;
  if (validated) waits.push_back(std::string(dataset) + "_validation_check");
  add_container_node({{mount("ingest.py", script_node),
                       mount(dataset, validated ? std::string(dataset) + "_validation" : std::string(dataset)),
                       mount("zv_media_vud.tar.gz", kPackage), mount("config.json", "config.json")},
                      std::move(waits),
                      name,
                      "/input/ingest.py"});
}

void AbMediaCompiler::add_ingest_matching_node() {
  constexpr std::string_view script_node = "ingest_matching_script";
  add_static_node(script_node, resource(script_node));
  add_container_node({{mount("ingest.py", script_node), mount("ingest_audiences", "ingest_audiences"),
                       mount("matching", "matching"), mount("zv_media_vud.tar.gz", kPackage),
                       mount("config.json", "config.json")},
                      {},
                      "ingest_matching",
                      "/input/ingest.py"});
}

void AbMediaCompiler::add_report_node() {
  add_copy_node("ingest_audiences_report", "ingest_audiences",
                {"cp", "/input/upstream/report.json", "/output/report.json"});
}

void AbMediaCompiler::add_container_log_node(std::string_view upstream) {
  add_copy_node(std::string(upstream) + "_log", upstream,
                {"sh", "-c", "cp /input/upstream/container.log /output/ 2> /dev/null || :"});
}

void AbMediaCompiler::add_timer_report_node(std::string_view upstream) {
  add_copy_node(std::string(upstream) + "_timer_report", upstream,
                {"sh", "-c", "cp /input/upstream/timer_report.csv /output/ 2> /dev/null || :"});
}

void AbMediaCompiler::add_parameter_nodes() {
  add_parameter_node("generate_audience.json");
  add_parameter_node("lal_audience.json");
}

// --- audience size estimates and lookalike statistics ---

namespace {

Mounts estimate_mounts(std::string_view user_list, std::string_view parameter) {
  return {mount(user_list, user_list), mount("audiences.json", "audiences.json"), mount(parameter, parameter),
          mount("zv_media_vud.tar.gz", kPackage), mount("config.json", "config.json")};
}

}  // namespace

void AbMediaCompiler::add_compute_estimate_audience_size_for_advertiser() {
  add_script_container("estimate_audience_size_for_advertiser",
                       estimate_mounts("create_audience_user_list", "generate_audience.json"));
}
void AbMediaCompiler::add_compute_estimate_audience_size_for_advertiser_lal() {
  add_script_container("estimate_audience_size_for_advertiser_lal",
                       estimate_mounts("create_audience_user_list_lal", "lal_audience.json"));
}
void AbMediaCompiler::add_compute_estimate_audience_size_for_publisher() {
  add_script_container("estimate_audience_size_for_publisher",
                       estimate_mounts("create_audience_user_list", "generate_audience.json"));
}
void AbMediaCompiler::add_compute_estimate_audience_size_for_publisher_lal() {
  add_script_container("estimate_audience_size_for_publisher_lal",
                       estimate_mounts("create_audience_user_list_lal", "lal_audience.json"));
}
void AbMediaCompiler::add_compute_lookalike_audience_statistics() {
  add_script_container("get_lookalike_audience_statistics_id",
                       {mount("score_users", "score_users"), mount("generate_audience.json", "generate_audience.json"),
                        mount("zv_media_vud.tar.gz", kPackage), mount("config.json", "config.json")});
}

// --- insights and audience list creation ---

void AbMediaCompiler::add_compute_insights_node() {
  add_script_container("compute_insights",
                       {mount("compute_relevant_users", "compute_relevant_users"),
                        mount("compute_overlap", "compute_overlap"), ingested("matching"),
                        ingested("demographics"),
                        ingested("segments"), mount("zv_media_vud.tar.gz", kPackage),
                        mount("config.json", "config.json")});
}
void AbMediaCompiler::add_create_audience_user_list_node() {
  add_script_container(
      "create_audience_user_list",
      {mount("compute_overlap", "compute_overlap"), ingested("matching"),
       ingested("demographics"), ingested("segments"),
       mount("ingest_embeddings", "ingest_embeddings"), mount("zv_media_vud.tar.gz", kPackage),
       mount("generate_audience.json", "generate_audience.json"),
       mount("compute_relevant_users", "compute_relevant_users"), mount("config.json", "config.json")});
}
void AbMediaCompiler::add_create_audience_user_list_lal_node() {
  add_script_container("create_audience_user_list_lal",
                       {mount("score_users", "score_users"), ingested("demographics"),
                        ingested("segments"),
                        mount("lal_audience.json", "lal_audience.json"),
                        mount("compute_relevant_users", "compute_relevant_users"),
                        mount("compute_overlap", "compute_overlap"), mount("zv_media_vud.tar.gz", kPackage),
                        mount("config.json", "config.json")});
}
void AbMediaCompiler::add_run_create_audience_user_list_node() {
  add_script_container("run_create_audience_user_list",
                       {mount("create_audience_user_list", "create_audience_user_list")});
}
void AbMediaCompiler::add_run_create_audience_user_list_lal_node() {
  add_script_container("run_create_audience_user_list_lal",
                       {mount("create_audience_user_list_lal", "create_audience_user_list_lal")});
}

// --- audience retrieval ---

namespace {

Mounts user_list_mounts() {
  return {mount("generate_audience.json", "generate_audience.json"), mount("audiences.json", "audiences.json"),
          mount("create_audience_user_list", "create_audience_user_list"), mount("zv_media_vud.tar.gz", kPackage),
          mount("config.json", "config.json")};
}

Mounts lal_user_list_mounts(const AbMediaCompiler& c) {
  Mounts mounts{mount("audiences.json", "audiences.json"), mount("lal_audience.json", "lal_audience.json"),
                mount("create_audience_user_list_lal", "create_audience_user_list_lal"),
                mount("zv_media_vud.tar.gz", kPackage), mount("config.json", "config.json")};
  if (c.has("ENABLE_REMARKETING") || c.has("ENABLE_RULE_BASED_AUDIENCES"))
    mounts.push_back(mount("compute_overlap", "compute_overlap"));
  return mounts;
}

}  // namespace

void AbMediaCompiler::add_get_audience_user_list_node() {
  add_script_container("get_audience_user_list_for_publisher", user_list_mounts());
}
void AbMediaCompiler::add_get_audience_user_list_for_advertiser_node() {
  add_script_container("get_audience_user_list_for_advertiser", user_list_mounts());
}
void AbMediaCompiler::add_get_audience_user_list_lal_node() {
  add_script_container("get_audience_user_list_for_publisher_lal", lal_user_list_mounts(*this));
}
void AbMediaCompiler::add_get_audience_user_list_for_advertiser_lal_node() {
  add_script_container("get_audience_user_list_for_advertiser_lal", lal_user_list_mounts(*this));
}
void AbMediaCompiler::add_get_audiences_nodes() {
  add_script_container("get_audiences_for_advertiser",
                       {mount("audiences.json", "audiences.json"), mount("compute_overlap", "compute_overlap"),
                        mount("config.json", "config.json"), mount("zv_media_vud.tar.gz", kPackage)});
  add_script_container("get_audiences_for_publisher",
                       {mount("audiences.json", "audiences.json"), mount("config.json", "config.json"),
                        mount("zv_media_vud.tar.gz", kPackage)},
                       "view.py");
}

// --- scoring, user-data preparation and model quality ---

void AbMediaCompiler::add_prepare_user_data_node() {
  add_script_container("prepare_user_data",
                       {ingested("demographics"),
                        ingested("segments"),
                        mount("ingest_embeddings", "ingest_embeddings"),
                        mount("compute_relevant_users", "compute_relevant_users"),
                        ingested("matching"), mount("compute_overlap", "compute_overlap"),
                        mount("zv_media_vud.tar.gz", kPackage), mount("config.json", "config.json")});
}
void AbMediaCompiler::add_score_users_node() {
  add_script_container("score_users",
                       {mount("create_audience_user_list", "create_audience_user_list"),
                        mount("prepare_user_data", "prepare_user_data"), mount("zv_media_vud.tar.gz", kPackage),
                        mount("config.json", "config.json")});
}
void AbMediaCompiler::add_score_users_for_model_evaluation() {
  add_script_container("score_users_for_model_evaluation",
                       {mount("compute_overlap", "compute_overlap"), mount("prepare_user_data", "prepare_user_data"),
                        mount("zv_media_vud.tar.gz", kPackage)});
}
void AbMediaCompiler::add_retrieve_model_quality_report() {
  add_script_container("retrieve_model_quality_report",
                       {mount("score_users_for_model_evaluation", "score_users_for_model_evaluation"),
                        mount("zv_media_vud.tar.gz", kPackage)});
}

}  // namespace kvl::ab_media::engine
