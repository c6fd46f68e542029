// The compute compiler of lookalike computes of versions 0 to 3.
//
// Every version emits the same kind of node graph: attestation elements,
// the dataset leaves with the audiences' validation, ingestion, the worker
// package and a room configuration file, script-driven computations, debug
// nodes, grants and the authentication method. What a version does
// differently is its `VersionTraits` row: its resources, the name its
// containers mount the package under, whether it writes the room
// configuration file and follows the debug and evaluation features, which
// leaves are rate limited, and its table of computations. One
// implementation, a template over the version number.
//
// A compilation is one short-lived `ComputeCompiler`: `add_compute_nodes`
// appends every element except the user permissions, in a fixed order, and
// fills the four role permission lists (role order: advertiser, publisher,
// observer, agency); `compile_compute` then checks the roles and appends one
// user-permission element per user.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kvl/feature/requirements.hpp"
#include "kvl/lookalike_media/v1/nodes.hpp"
#include "kvl/lookalike_media/v3/compute/records.hpp"
#include "kvl/proto/compute_container.pb.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/validation/element_index.hpp"

namespace kvl::lookalike_media::v3::compute::engine {

// The stored compute record of each version: versions 1 to 3 share one
// form, version 0 has no debug switch and no model evaluation.
template <int Version>
struct StoredComputeOf {
  using type = records::StoredCompute<Version>;
};
template <>
struct StoredComputeOf<0> {
  using type = v0::LookalikeMediaVudComputeV0;
};
template <int Version>
using ComputeOf = typename StoredComputeOf<Version>::type;

// One script-driven computation: its script node is `name` + "_script.py";
// its container mounts the script ("view.py" for
// "view_published_activated_audiences", else "run.py"), then `mounts`, each
// node under its own name, then the package when `package` is set, then the
// room configuration file in the versions that write one.
struct Computation {
  const char* name;
  std::array<const char*, 6> mounts;
  bool package;
  bool lightweight;  // no memory settings
};

// What differs between the compute versions. Everything else of the graph
// is the same.
struct VersionTraits {
  // The version's own texts, "<resources><script node id>" where the
  // manifest lists one (the others are the shared
  // "lookalike_media/compute/<script node id>"), and its package archive,
  // "<resources>zv_media_vud".
  std::string_view resources;
  // The path the containers mount the package archive under.
  std::string_view package_mount;
  // Version 1 on: the static node "lm_vud_config.json" written from the
  // compute and mounted by every script container; version 0 places "{}"
  // as "media_data_room_config.json", which no container mounts.
  bool room_configuration;
  // Version 1 on: "ENABLE_DEBUG_MODE" keeps the containers' logs and adds
  // the log and timer-report nodes, "ENABLE_MODEL_PERFORMANCE_EVALUATION"
  // the model-quality report; version 0 follows neither.
  bool debug_and_evaluation;
  // Versions 0 and 1 rate limit "activated_audiences.json" like the other
  // leaves.
  bool rate_limited_activated_audiences;
  // The computations in element order.
  std::span<const Computation> computations;
};

template <int Version>
const VersionTraits& version_traits();

using StaticContentNode = kvl::lookalike_media::v1::StaticContentNode;

// A container of the Python enclave that runs one script with "python3".
struct ContainerNode {
  std::vector<compute_container::MountPoint> mount_points;
  std::vector<std::string> additional_dependencies;
  std::string name;
  std::string script_path;
  std::string_view attestation_specification_id;
  std::optional<data_room::RateLimitingConfig> rate_limiting;
  std::uint32_t worker_protocol = 0;
  // True leaves the memory settings (static-image fields 6 and 7) unset.
  bool use_worker_defaults = true;
  bool debug_mode = false;

  data_room::ConfigurationElement into_element() &&;
};

// A permission and the roles that receive it.
struct PermissionEntry {
  data_room::Permission permission;
  bool advertiser = false;
  bool publisher = false;
  bool observer = false;
  bool agency = false;
};

// Execute and retrieve permissions on the log and timing-report siblings of
// `node`, each for all four roles.
std::vector<PermissionEntry> debug_node_permissions(std::string_view node);

template <int Version>
class ComputeCompiler {
 public:
  using Compute = ComputeOf<Version>;

  ComputeCompiler(const Compute& compute, const std::vector<std::string>& features,
                  const feature::Requirements& requirements);

  std::string driver_attestation_specification_id;
  std::string python_attestation_specification_id;
  std::vector<data_room::ConfigurationElement> configuration_elements;
  std::vector<data_room::Permission> advertiser_permissions;
  std::vector<data_room::Permission> publisher_permissions;
  std::vector<data_room::Permission> observer_permissions;
  std::vector<data_room::Permission> agency_permissions;
  const Compute& compute;
  const feature::Requirements& requirements;
  const std::vector<std::string>& features;
  std::uint32_t driver_worker_protocol = 0;
  std::uint32_t python_worker_protocol = 0;

  // Exact, case-sensitive membership of a whole entry of the feature list.
  bool enable_audit_log_retrieval() const { return audit_log_; }
  bool enable_model_performance_evaluation() const { return model_evaluation_; }
  bool enable_dev_computations() const { return dev_computations_; }
  bool enable_debug_mode() const { return debug_mode_; }
  bool enable_rate_limiting_on_publish_dataset() const { return rate_limiting_; }

  void add_permissions(std::vector<PermissionEntry> entries);

  // The whole graph; throws kvl::error::CompileError.
  void add_compute_nodes();

  // The node builders.
  void add_ingestion_node(std::string_view name, std::string_view script, std::string_view dataset, bool validated);
  void add_ingest_matching_node();
  void add_container_log_node(std::string_view upstream);
  void add_timer_report_node(std::string_view upstream);
  void add_report_node();
  void add_retrieve_model_quality_report();
  // The version's computations, each after its script node (and
  // "requested_audience.json" before "get_lookalike_audience").
  void add_computations();

 private:
  StaticContentNode static_node(std::string name, std::string_view content) const;
  // A script container's mounts: the script, `nodes` under their own names,
  // the package when asked, the room configuration file where the version
  // writes one.
  std::vector<compute_container::MountPoint> mounts(compute_container::MountPoint script,
                                                    std::vector<compute_container::MountPoint> nodes,
                                                    bool package) const;
  ContainerNode container(std::string name, std::string script_path,
                          std::vector<compute_container::MountPoint> mounts, bool use_worker_defaults) const;
  void append(StaticContentNode node);
  void append(ContainerNode node);
  void add_copy_out_node(std::string name, std::string_view upstream, std::vector<std::string> command);
  void add_leaf(std::string name, bool required, bool rate_limited);

  kvl::validation::ElementIndex validation_index_;
  bool audit_log_ = false;
  bool model_evaluation_ = false;
  bool dev_computations_ = false;
  bool debug_mode_ = false;
  bool rate_limiting_ = false;
};

// Compiles a compute of version 0 to 3 into the data room; throws
// kvl::error::CompileError.
template <int Version>
data_room::DataRoom compile_compute(const ComputeOf<Version>& compute,
                                    const std::vector<std::string>& features,
                                    const feature::Requirements& requirements);

}  // namespace kvl::lookalike_media::v3::compute::engine
