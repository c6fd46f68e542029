// The compile context of audience builder rooms of every compute version
// (on the shared media::compile::RoomBuilder): the element list under
// construction, one permission list per role, the container ids added so
// far, and read-only views of the compute, the consumer requirements and the
// features. It lives for one compile; builders only append to it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvl/ab_media/compiler/traits.hpp"
#include "kvl/media/compile/room_builder.hpp"
#include "kvl/media/records/compute_record.hpp"
#include "kvl/media/records/consumer_requirements.hpp"
#include "kvl/proto/compute_container.pb.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/room_encoding/room_encoding.hpp"
#include "kvl/validation/element_index.hpp"

namespace kvl::ab_media::compiler {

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

class AbMediaCompiler : public media::compile::RoomBuilder {
 public:
  AbMediaCompiler(const VersionTraits& traits, const ComputeView& compute,
                  const media::records::ConsumerRequirements& consumes,
                  const std::vector<std::string>& features);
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
  void add_feature_gated_nodes();
  validation::ElementIndex validation_index_;
};

// Compiles a compute of the traits' version. Throws kvl::error::CompileError.
::data_room::DataRoom compile(const VersionTraits& traits, const ComputeView& compute,
                              const std::vector<std::string>& features,
                              const media::records::ConsumerRequirements& consumes);

// The room of compile(), encoded length-delimited. Throws
// kvl::error::CompileError.
std::string compile_serialized(const VersionTraits& traits, const ComputeView& compute,
                               const std::vector<std::string>& features,
                               const media::records::ConsumerRequirements& consumes);

}  // namespace kvl::ab_media::compiler
