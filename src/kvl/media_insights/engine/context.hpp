// The compile context of media insights rooms of compute versions 0 to 5:
// the element list under construction, one permission list per role group,
// the container ids added so far, and read-only views of what is compiled.
//
// The versions share this type (its base is the room builder
// media::compile::RoomBuilder); the version's traits select its resources
// and its few differences.
//
// The graph is a sequence of steps; a step that depends on the version and
// on a few features only (its switches, fixed.cpp) is made once per version
// for every combination of its switches, on the stand-in room: a room
// written to bytes adds the step's parts for its features whole (`step`),
// and builds only what carries its own data (the configuration file, the
// attestation specifications, the leaves, the audiences' validation
// configuration, the authentication method and the participants).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvl/format_types/format_types.hpp"
#include "kvl/media/compile/room_builder.hpp"
#include "kvl/media/records/enclave_specification.hpp"
#include "kvl/media/records/model_evaluation.hpp"
#include "kvl/media_insights/engine/traits.hpp"
#include "kvl/proto/compute_container.pb.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/room_encoding/room_encoding.hpp"
#include "kvl/validation/element_index.hpp"
#include "kvl/validation_config/validation_config.hpp"

namespace kvl::media_insights::engine {

using media::compile::ComputeView;
using media::compile::ContainerNode;
using media::compile::Grant;
using media::compile::mount;
using media::compile::MODEL_QUALITY_EMAIL;
using media::compile::Roles;
namespace P = media::compile::P;

struct FixedParts;

class MediaInsightsCompiler : public media::compile::RoomBuilder {
 public:
  // `fixed`: the version's fixed parts, which the steps add whole (for a room
  // written to bytes through the element stream), or none: every step is
  // built.
  MediaInsightsCompiler(const VersionTraits& traits, const ComputeView& compute, const std::vector<std::string>& features,
                        const FixedParts* fixed = nullptr);
  MediaInsightsCompiler(const MediaInsightsCompiler&) = delete;
  MediaInsightsCompiler& operator=(const MediaInsightsCompiler&) = delete;

  // --- feature tests: whole-entry, case-sensitive membership ---
  static bool has_feature(const std::vector<std::string>& features, std::string_view name);
  static bool enable_model_performance_evaluation(const std::vector<std::string>& features);
  static bool enable_insights(const std::vector<std::string>& features);
  static bool enable_retargeting(const std::vector<std::string>& features);
  static bool enable_lookalike(const std::vector<std::string>& features);
  static bool enable_data_partner(const std::vector<std::string>& features);
  static bool enable_advertiser_audience_download(const std::vector<std::string>& features);
  static bool enable_exclusion_targeting(const std::vector<std::string>& features);

  // --- node builders ---
  void add_ingestion_node(std::string name, std::string_view script, std::string dataset_id, bool validated);
  void add_ingest_matching_node();
  void add_report_node();
  void add_persist_lookalike_audience_users_node();
  void add_retrieve_model_quality_report();
  void add_get_audience_user_list_for_advertiser_node();

  // --- the steps of the graph (fixed.cpp names the features each reads) ---
  // The validation of "audiences" (its configuration is the room's).
  void add_audiences_validation();
  // The ingestions, the ingestion report and the base analysis.
  void add_base_nodes();
  // Training, scoring and the lookalike audience users ("ENABLE_LOOKALIKE").
  void add_lookalike_nodes();
  void add_insights_node();
  // The audiences for both sides, their user lists and the advertiser's
  // download (lookalike, retargeting or exclusion targeting).
  void add_audience_nodes();
  // The log and timer-report nodes of every container added so far, and
  // their grants ("ENABLE_DEBUG_MODE").
  void add_debug_nodes();
  // The permission table in four steps: what every room grants, then the
  // insights, the audiences and the model-quality report, where the room
  // has them.
  void add_base_grants();
  void add_insights_grants();
  void add_audience_grants();
  void add_model_quality_grants();

  // The node graph of the version: every element but the user permissions,
  // and the grants on them. Throws kvl::error::CompileError.
  void add_compute_nodes();
  // The three runs of add_compute_nodes, in order: the head (the
  // configuration file, the package archive, the two attestation
  // specifications), the body (every other node, and the grants) and the
  // tail (the authentication method).
  void add_head_nodes();
  void add_body_nodes();
  void add_tail_nodes();

  // The bytes of the version's resource `name` (a script node id or "zv_media_vud").
  std::string_view resource(std::string_view name) const;

  const VersionTraits& traits;

 private:
  using Step = void (MediaInsightsCompiler::*)();
  using Variants = media::compile::FixedVariants FixedParts::*;
  // Builds the step `add`, or, with fixed parts, adds the parts of the
  // room's features that `variants` made for it: the step's own part now,
  // and the log and timer-report nodes of its containers (a second part,
  // where the room has the debug mode) when add_debug_nodes adds them.
  void step(Step add, Variants variants);
  void add_script_container(std::string name, std::vector<compute_container::MountPoint> mounts,
                            bool memory_settings = false, std::string script_mount = "run.py");
  void add_configuration_file();
  void add_grants();
  // Exclusion targeting: the version has it and the room switches it on.
  bool exclusion_targeting() const;
  // Whether the room grants the audiences' nodes.
  bool audience_grants() const;
  // The validation configuration of the advertiser's audiences.
  validation_config::ValidationConfig audiences_validation_config() const;
  kvl::validation::ElementIndex validation_index_;
  const FixedParts* fixed_;
  // The debug parts of the steps added whole, in the order of the steps.
  std::vector<const media::compile::FixedPart*> debug_parts_;
};

// The steps of the version's graph made on the stand-in room, once per
// process (when the version is first compiled), for every combination of
// the features each step reads (fixed.cpp).
struct FixedParts {
  media::compile::FixedVariants audiences_validation;
  media::compile::FixedVariants base;
  media::compile::FixedVariants lookalike;
  media::compile::FixedVariants insights;
  media::compile::FixedVariants audiences;
  media::compile::FixedVariants model_quality_report;
  media::compile::FixedVariants base_grants;
  media::compile::FixedVariants insights_grants;
  media::compile::FixedVariants audience_grants;
  media::compile::FixedVariants model_quality_grants;
};

// The fixed parts of the version whose traits these are.
const FixedParts& fixed_parts(const VersionTraits& traits);

// Compiles a compute of the traits' version into its data room. Throws
// kvl::error::CompileError.
::data_room::DataRoom compile(const VersionTraits& traits, const ComputeView& compute,
                            const std::vector<std::string>& features);

// The room of compile(), encoded length-delimited: the elements written
// through the room writer's element stream as they are made, each step
// that the version makes once added whole, and the room written out where
// its holder wants it. Throws kvl::error::CompileError.
room_encoding::EncodedRoom compile_encoded(const VersionTraits& traits, const ComputeView& compute,
                                           const std::vector<std::string>& features);
// The same bytes in one string.
std::string compile_serialized(const VersionTraits& traits, const ComputeView& compute,
                               const std::vector<std::string>& features);

}  // namespace kvl::media_insights::engine
