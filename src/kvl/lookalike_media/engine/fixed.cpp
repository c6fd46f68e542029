// The fixed parts of every lookalike version: what the version's rooms all
// have, made from its traits on the first compile of the version.
#include "kvl/lookalike_media/engine/fixed.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "kvl/media/compile/permissions.hpp"
#include "kvl/proto/arena.hpp"
#include "kvl/resources/resources.hpp"
#include "kvl/room_encoding/room_encoding.hpp"
#include "kvl/media/records/advertiser_validation_config.hpp"
#include "kvl/validation/entry_points.hpp"
#include "kvl/validation/v2/validation.hpp"
#include "kvl/validation/v5/validation.hpp"

namespace kvl::lookalike_media::engine {
namespace {

using media::compile::ContainerNode;
using media::compile::Grant;
using media::compile::mount;
using media::compile::Roles;
using Mounts = std::vector<compute_container::MountPoint>;
namespace P = media::compile::P;

constexpr Roles kAll{true, true, true, true, false, false};
constexpr Roles kAdvPubAgy{true, true, false, true, false, false};
constexpr Roles kAdvAgy{true, false, false, true, false, false};
constexpr Roles kAdv{true, false, false, false, false, false};
constexpr Roles kPub{false, true, false, false, false, false};

// The containers whose logs and timer reports the debug mode adds, in
// element order (the model-quality report's come last, where it is built).
constexpr std::string_view kDebugged[] = {
    "compute_relevant_users", "prepare_training_data",  "score_users",
    "ingest_matching",        "ingest_audiences",       "ingest_demographics",
    "ingest_embeddings",      "ingest_segments",        "overlap_basic",
    "compute_audience_sizes", "consentless_overlap_insights", "modelled_audience_insights",
    "create_activated_audiences"};
constexpr std::string_view kModelQualityReport = "retrieve_model_quality_report";

compute_container::MountPoint same_name(std::string_view node) { return mount(node, node); }

class Maker {
 public:
  explicit Maker(const VersionTraits& traits) : traits_(traits) {}

  // The text of the script node `node`: the version's own where it has
  // one, else the one the versions share.
  std::string_view script_text(std::string_view node) const {
    std::string own(traits_.resources);
    own.append(node);
    if (std::optional<std::string_view> text = resources::find(own)) return *text;
    std::string shared = "lookalike_media/compute/";
    shared.append(node);
    return resources::get(shared);
  }

  FixedScript script(std::string node) const {
    const std::string_view text = script_text(node);
    return FixedScript{std::move(node), room_encoding::static_content_configuration(text)};
  }

  // A script container's mounts: the script, `nodes`, the package when
  // asked, the room configuration file where the version writes one.
  Mounts mounts(compute_container::MountPoint script, Mounts nodes, bool package) const {
    Mounts result;
    result.reserve(nodes.size() + 3);
    result.push_back(std::move(script));
    for (auto& node : nodes) result.push_back(std::move(node));
    if (package) result.push_back(mount(traits_.package_mount, "zv_media_vud"));
    if (traits_.room_configuration) result.push_back(same_name("lm_vud_config.json"));
    return result;
  }

  // The container `name` running `script_path` with "python3".
  static ContainerNode container(std::string name, std::string_view script_path, Mounts mounts,
                                 bool memory_settings, std::vector<std::string> dependencies = {}) {
    ContainerNode node;
    node.mount_points = std::move(mounts);
    node.additional_dependencies = std::move(dependencies);
    node.name = std::move(name);
    node.command = {"python3", std::string(script_path)};
    node.memory_settings = memory_settings;
    return node;
  }

  static FixedStep step(FixedScript script, const ContainerNode& node) {
    return FixedStep{std::move(script), {media::compile::fixed_container(node, false),
                                         media::compile::fixed_container(node, true)}};
  }

  FixedStep ingestion(std::string name, std::string_view dataset, bool validated) const {
    std::string script_node = name + "_script";
    const std::string data(dataset);
    ContainerNode node = container(
        std::move(name), "/input/ingest.py",
        mounts(mount("ingest.py", script_node), {mount(data, validated ? data + "_validation" : data)}, true), true,
        validated ? std::vector<std::string>{data + "_validation_check"} : std::vector<std::string>{});
    return step(script(std::move(script_node)), node);
  }

  FixedStep ingest_matching() const {
    return step(script("ingest_matching_script"),
                container("ingest_matching", "/input/ingest.py",
                          mounts(mount("ingest.py", "ingest_matching_script"),
                                 {same_name("ingest_audiences"), same_name("matching")}, true),
                          true));
  }

  // The audiences ingested with the matching.
  FixedStep ingest_matching_info() const {
    return step(script("ingest_matching_info_script"),
                container("ingest_matching_info", "/input/ingest.py",
                          mounts(mount("ingest.py", "ingest_matching_info_script"),
                                 {mount("audiences", "audiences_validation"), same_name("matching")}, true),
                          true, {"audiences_validation_check", "matching"}));
  }

  FixedStep computation(const Computation& computation) const {
    const std::string name = computation.name;
    std::string script_node = name + "_script.py";
    const bool view = name == "view_published_activated_audiences";
    Mounts nodes;
    for (const char* m : computation.mounts)
      if (m != nullptr) nodes.push_back(same_name(m));
    ContainerNode node = container(name, view ? "/input/view.py" : "/input/run.py",
                                   mounts(mount(view ? "view.py" : "run.py", script_node), std::move(nodes),
                                          computation.package),
                                   !computation.lightweight);
    return step(script(std::move(script_node)), node);
  }

  FixedStep model_quality_report() const {
    const std::string script_node = std::string(kModelQualityReport) + "_script.py";
    return step(script(script_node),
                container(std::string(kModelQualityReport), "/input/run.py",
                          mounts(mount("run.py", script_node), {same_name("score_users")}, true), false));
  }

  // The log and timer-report nodes of `node`, and their grants.
  static void debug(std::string_view node, std::vector<FixedContainer>& nodes, std::vector<Grant>& grants) {
    const std::string log = std::string(node) + "_log";
    const std::string timer_report = std::string(node) + "_timer_report";
    nodes.push_back(media::compile::fixed_copy_node(
        log, node, {"sh", "-c", "cp /input/upstream/container.log /output/ 2> /dev/null || :"}));
    nodes.push_back(media::compile::fixed_copy_node(
        timer_report, node, {"sh", "-c", "cp /input/upstream/timer_report.csv /output/ 2> /dev/null || :"}));
    grants.emplace_back(P::execute_compute(log), kAll);
    grants.emplace_back(P::retrieve_compute_result(log), kAll);
    grants.emplace_back(P::execute_compute(timer_report), kAll);
    grants.emplace_back(P::retrieve_compute_result(timer_report), kAll);
  }

  // The version's table of grants: roles advertiser, publisher, observer,
  // agency.
  std::vector<Grant> main_grants() const {
    const std::string report = validation::v5::get_validation_report_id("audiences");
    std::vector<Grant> grants;
    grants.reserve(27);
    grants.emplace_back(P::retrieve_data_room(), kAll);
    grants.emplace_back(P::retrieve_published_datasets(), kAll);
    grants.emplace_back(P::update_data_room_status(), kAdvPubAgy);
    grants.emplace_back(P::execute_compute("consentless_overlap_insights"), kAll);
    grants.emplace_back(P::retrieve_compute_result("consentless_overlap_insights"), kAll);
    grants.emplace_back(P::execute_compute("compute_audience_sizes"), traits_.audience_sizes_for_all ? kAll : kAdvAgy);
    grants.emplace_back(P::retrieve_compute_result("compute_audience_sizes"), kAdvAgy);
    for (const char* node : {"modelled_audience_insights", "view_activated_audiences"}) {
      grants.emplace_back(P::execute_compute(node), kAdvAgy);
      grants.emplace_back(P::retrieve_compute_result(node), kAdvAgy);
    }
    for (const char* node :
         {"modelled_audience_insights_view", "get_lookalike_audience", "view_published_activated_audiences"}) {
      grants.emplace_back(P::execute_compute(node), kPub);
      grants.emplace_back(P::retrieve_compute_result(node), kPub);
    }
    grants.emplace_back(P::leaf_crud("activated_audiences.json"),
                        traits_.agency_uploads_activated_audiences ? kAdvAgy : kAdv);
    grants.emplace_back(P::leaf_crud("audiences"), kAdv);
    grants.emplace_back(P::execute_compute(report), kAdv);
    grants.emplace_back(P::retrieve_compute_result(report), kAdv);
    for (const char* leaf : {"matching", "segments", "demographics", "embeddings"})
      grants.emplace_back(P::leaf_crud(leaf), kPub);
    if (traits_.separate_audience_ingestion) {
      grants.emplace_back(P::execute_compute("ingest_audiences_report"), kAdvAgy);
      grants.emplace_back(P::retrieve_compute_result("ingest_audiences_report"), kAdvAgy);
    }
    return grants;
  }

  // The audiences' pipeline, made on the stand-in room; the room gives
  // its configuration.
  static media::compile::FixedPart audiences_validation() {
    const media::compile::Features none;
    media::compile::RoomBuilder stand_in(media::compile::stand_in_compute(), none, 16);
    stand_in.encode_grants = true;
    validation::ElementIndex index;
    validation::v2::add_nodes_for_validation(
        stand_in.elements, index, "audiences", "audiences",
        media::records::advertiser_validation_config(format_types::v0::FormatType::String),
        stand_in.driver_attestation_id, stand_in.driver_worker_protocol, stand_in.python_attestation_id,
        stand_in.python_worker_protocol);
    const std::string configuration = validation::get_validation_config_id("audiences");
    const std::string_view openings[] = {configuration};
    return stand_in.take_fixed_part(openings);
  }

  FixedParts make() const {
    std::vector<FixedStep> ingestions;
    ingestions.push_back(ingestion("ingest_demographics", "demographics", false));
    ingestions.push_back(ingestion("ingest_segments", "segments", false));
    ingestions.push_back(ingestion("ingest_embeddings", "embeddings", false));
    if (traits_.separate_audience_ingestion) {
      ingestions.push_back(ingestion("ingest_audiences", "audiences", true));
      ingestions.push_back(ingest_matching());
    } else {
      ingestions.push_back(ingest_matching_info());
    }
    std::vector<FixedStep> computations;
    for (const Computation& c : traits_.computations) computations.push_back(computation(c));

    std::vector<FixedContainer> debug_nodes, model_quality_debug_nodes;
    std::vector<Grant> debug_grants, model_quality_debug_grants;
    for (std::string_view node : kDebugged) debug(node, debug_nodes, debug_grants);
    debug(kModelQualityReport, model_quality_debug_nodes, model_quality_debug_grants);

    std::vector<Grant> model_quality;
    model_quality.emplace_back(P::execute_compute(kModelQualityReport), kAll);
    model_quality.emplace_back(P::retrieve_compute_result(kModelQualityReport), kAll);
    std::vector<Grant> audit;
    audit.emplace_back(P::retrieve_audit_log(), kAll);
    std::vector<Grant> development;
    development.emplace_back(P::execute_development_compute(), kPub);

    return FixedParts{
        .ingestions = std::move(ingestions),
        .report = media::compile::fixed_copy_node("ingest_audiences_report", "ingest_audiences",
                                                  {"cp", "/input/upstream/report.json", "/output/report.json"}),
        .package = FixedScript{"zv_media_vud", room_encoding::static_content_configuration(resources::get(
                                                   std::string(traits_.resources) + "zv_media_vud"))},
        .computations = std::move(computations),
        .model_quality_report = model_quality_report(),
        .debug_nodes = std::move(debug_nodes),
        .model_quality_debug_nodes = std::move(model_quality_debug_nodes),
        .audiences_validation = audiences_validation(),
        .debug_grants = FixedGrants(std::move(debug_grants)),
        .model_quality_debug_grants = FixedGrants(std::move(model_quality_debug_grants)),
        .main_grants = FixedGrants(main_grants()),
        .model_quality_grants = FixedGrants(std::move(model_quality)),
        .audit_grants = FixedGrants(std::move(audit)),
        .development_grants = FixedGrants(std::move(development)),
    };
  }

 private:
  const VersionTraits& traits_;
};

}  // namespace

const FixedParts& fixed_parts(const VersionTraits& traits) {
  return room_encoding::made_once(*traits.fixed, [&] { return Maker(traits).make(); });
}

}  // namespace kvl::lookalike_media::engine
