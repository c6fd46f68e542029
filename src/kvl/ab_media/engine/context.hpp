// The compile context of audience builder rooms of every compute version
// (on the shared media::compile::RoomBuilder): the element list under
// construction, one permission list per role, the container ids added so
// far, and read-only views of the compute, the consumer requirements and the
// features. It lives for one compile; builders only append to it.
//
// The graph is a sequence of steps; a step that depends on the version and
// on a few features only (its switches, fixed.cpp) is made once per version
// for every combination of its switches, on the stand-in room: a room
// written to bytes adds the step's parts for its features whole (`step`),
// and builds only what carries its own data (the configuration file, the
// attestation specifications, the leaves, the validation configurations of
// the audiences and matching tables, the authentication method and the
// participants).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvl/ab_media/engine/traits.hpp"
#include "kvl/media/compile/room_builder.hpp"
#include "kvl/media/records/compute_record.hpp"
#include "kvl/media/records/consumer_requirements.hpp"
#include "kvl/proto/compute_container.pb.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/room_encoding/room_encoding.hpp"
#include "kvl/validation/element_index.hpp"
#include "kvl/validation_config/validation_config.hpp"

namespace kvl::ab_media::engine {

using media::compile::ComputeView;
using media::compile::Grant;
using media::compile::mount;
using media::compile::MODEL_QUALITY_EMAIL;
using media::compile::Roles;

// One Python container node as a builder describes it.
struct ContainerNode {
  std::vector<compute_container::MountPoint> mount_points;
  std::vector<std::string> dependencies;  // waited for, not mounted
  std::string_view name;
  std::string_view script_path;
};

// The room's shared Python environment.
inline constexpr std::string_view PYTHON_ENV = "zv_media_vud_python";

struct FixedParts;

class AbMediaCompiler : public media::compile::RoomBuilder {
 public:
  // `fixed`: the version's fixed parts, which the steps add whole (for a room
  // written to bytes through the element stream), or none: every step is
  // built.
  AbMediaCompiler(const VersionTraits& traits, const ComputeView& compute,
                  const media::records::ConsumerRequirements& consumes,
                  const std::vector<std::string>& features, const FixedParts* fixed = nullptr);
  AbMediaCompiler(const AbMediaCompiler&) = delete;
  AbMediaCompiler& operator=(const AbMediaCompiler&) = delete;

  // The environment activation of the node, then the node running its
  // script in the room's Python environment. Throws
  // kvl::error::CompileError when the script path has no file name.
  void add_container_node(ContainerNode node);

  // The ingestion "ingest_" + dataset of an uploaded dataset (its validated
  // output when `validated`), with its script node "ingest_" + dataset + "_script".
  void add_ingestion_node(std::string_view dataset, bool validated);
  void add_ingest_matching_node();
  // "ingest_audiences_report": a copy of the audiences ingestion's report.
  void add_report_node();
  // The mount "ingest_" + dataset of the dataset as the scripts read it: its
  // validated table where the version validates it, else its ingestion.
  compute_container::MountPoint ingested(std::string_view dataset) const;
  void add_container_log_node(std::string_view upstream);
  void add_timer_report_node(std::string_view upstream);
  void add_parameter_nodes();

  void add_compute_estimate_audience_size_for_advertiser();
  void add_compute_estimate_audience_size_for_advertiser_lal();
  void add_compute_estimate_audience_size_for_publisher();
  void add_compute_estimate_audience_size_for_publisher_lal();
  void add_compute_lookalike_audience_statistics();

  void add_compute_insights_node();
  void add_create_audience_user_list_node();
  void add_create_audience_user_list_lal_node();
  void add_run_create_audience_user_list_node();
  void add_run_create_audience_user_list_lal_node();

  void add_get_audience_user_list_node();
  void add_get_audience_user_list_for_advertiser_node();
  void add_get_audience_user_list_lal_node();
  void add_get_audience_user_list_for_advertiser_lal_node();
  void add_get_audiences_nodes();

  void add_prepare_user_data_node();
  void add_score_users_node();
  void add_score_users_for_model_evaluation();
  void add_retrieve_model_quality_report();

  // The whole node graph: every element but the user permissions, and every
  // grant. Throws kvl::error::CompileError.
  void add_compute_nodes();

  // --- the steps of the graph (fixed.cpp names the features each reads) ---
  // The room's Python environment (where the version has it).
  void add_environment();
  // The validation pipeline of the version's `index`th validated dataset
  // (kValidatedDatasets); the first creates the room-wide nodes.
  void add_validation(std::size_t index);
  // The dataset ingestions (and the matching ingestion and its report
  // without the Python environment).
  void add_ingestions();
  // The four computations of every room.
  void add_base_computations();
  // Lookalike audiences ("ENABLE_LOOKALIKE_AUDIENCES"): user data,
  // scoring, estimates, statistics and user lists.
  void add_lookalike_nodes();
  // Rule-based and remarketing audiences (and lookalike ones): parameters,
  // audiences, user lists and estimates.
  void add_audience_nodes();
  // The log and timer-report nodes of every container added so far, and
  // their grants ("ENABLE_DEBUG_MODE").
  void add_debug_nodes();
  // The grants, in steps: the environment's build report, the validation
  // nodes in debug mode, what every room grants, then the insights, the
  // lookalike audiences, the audiences and the model-quality report where
  // the room has them.
  void add_environment_grants();
  void add_validation_debug_grants();
  void add_base_grants();
  void add_insights_grants();
  void add_lookalike_grants();
  void add_audience_grants();
  void add_model_quality_grants();

  // The datasets the version validates, in element order (only the first
  // without the Python environment).
  std::span<const char* const> validated_datasets() const;
  // The validation configuration of the validated dataset `index`.
  validation_config::ValidationConfig validation_config(std::size_t index) const;

  // The bytes of the version's resource `name`.
  std::string_view resource(std::string_view name) const;

  const VersionTraits& traits;
  const media::records::ConsumerRequirements& consumes;

 private:
  // A script node id + "_script.py" with the version's script, then the
  // container `name` running "/input/" + script_mount with "run.py"-style
  // mount of that script first.
  void add_script_container(std::string_view name, std::vector<compute_container::MountPoint> mounts,
                            std::string_view script_mount = "run.py");
  using Step = void (AbMediaCompiler::*)();
  using Variants = media::compile::FixedVariants FixedParts::*;
  // Builds the step `add`, or, with fixed parts, adds the parts of the
  // room's features that `variants` made for it: the step's own part now,
  // and the log and timer-report nodes of its containers (a second part,
  // where the room has the debug mode) when add_debug_nodes adds them.
  void step(Step add, Variants variants);
  void add_feature_gated_nodes();
  validation::ElementIndex validation_index_;
  const FixedParts* fixed_;
  // The debug parts of the steps added whole, in the order of the steps.
  std::vector<const media::compile::FixedPart*> debug_parts_;
};

// The steps of the version's graph made on the stand-in room, once per
// process (when the version is first compiled), for every combination of
// the features each step reads (fixed.cpp).
struct FixedParts {
  media::compile::FixedVariants environment;
  // One part per validated dataset, made in one room (the first creates
  // the room-wide nodes); the audiences' and the matching table's
  // configurations are the room's.
  media::compile::FixedVariants validations;
  media::compile::FixedVariants ingestions;
  media::compile::FixedVariants base_computations;
  media::compile::FixedVariants lookalike;
  media::compile::FixedVariants insights;
  media::compile::FixedVariants audiences;
  media::compile::FixedVariants model_quality_report;
  media::compile::FixedVariants environment_grants;
  media::compile::FixedVariants validation_debug_grants;
  media::compile::FixedVariants base_grants;
  media::compile::FixedVariants insights_grants;
  media::compile::FixedVariants lookalike_grants;
  media::compile::FixedVariants audience_grants;
  media::compile::FixedVariants model_quality_grants;
};

// The fixed parts of the version whose traits these are.
const FixedParts& fixed_parts(const VersionTraits& traits);

// Compiles a compute of the traits' version. Throws kvl::error::CompileError.
::data_room::DataRoom compile(const VersionTraits& traits, const ComputeView& compute,
                              const std::vector<std::string>& features,
                              const media::records::ConsumerRequirements& consumes);

// The room of compile(), encoded length-delimited: the elements written
// through the room writer's element stream as they are made, each step
// that the version makes once added whole, and the room written out where
// its holder wants it. Throws kvl::error::CompileError.
room_encoding::EncodedRoom compile_encoded(const VersionTraits& traits, const ComputeView& compute,
                                           const std::vector<std::string>& features,
                                           const media::records::ConsumerRequirements& consumes);
// The same bytes in one string.
std::string compile_serialized(const VersionTraits& traits, const ComputeView& compute,
                               const std::vector<std::string>& features,
                               const media::records::ConsumerRequirements& consumes);

}  // namespace kvl::ab_media::engine
