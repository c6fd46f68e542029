// The compute compiler of lookalike computes of versions 2 and 3.
//
// Both versions emit the same node graph; they differ only in the bytes of
// three static nodes (the worker package archive and the two insights
// scripts), which their `VersionTraits` name. One implementation, a template
// over the version number, instantiated for 2 and 3.
//
// A compilation is one short-lived `ComputeCompiler`: `add_compute_nodes`
// appends every element except the user permissions, in a fixed order, and
// fills the four role permission lists (role order: advertiser, publisher,
// observer, agency); `compile_compute` then checks the roles and appends one
// user-permission element per user.
#pragma once

#include <cstdint>
#include <optional>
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

// What differs between the compute versions: the resource names of three
// static nodes. Everything else of the graph is the same.
struct VersionTraits {
  std::string_view package_archive;                       // node "zv_media_vud"
  std::string_view consentless_overlap_insights_script;  // node "consentless_overlap_insights_script.py"
  std::string_view modelled_audience_insights_script;    // node "modelled_audience_insights_script.py"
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
  using Compute = records::StoredCompute<Version>;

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
  void add_modelled_audience_insight_nodes();
  void add_activated_audiences_nodes();

 private:
  StaticContentNode static_node(std::string name, std::string_view content) const;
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

// Compiles a compute of version 2 or 3 into the data room; throws
// kvl::error::CompileError.
template <int Version>
data_room::DataRoom compile_compute(const records::StoredCompute<Version>& compute,
                                    const std::vector<std::string>& features,
                                    const feature::Requirements& requirements);

}  // namespace kvl::lookalike_media::v3::compute::engine
