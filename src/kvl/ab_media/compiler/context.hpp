// The compile context of audience builder rooms of compute versions 6 and 7
// (`AbMediaCompilerV6` / `AbMediaCompilerV7` name it): the element list under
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
#include "kvl/media/records/compute_record.hpp"
#include "kvl/media/records/consumer_requirements.hpp"
#include "kvl/proto/compute_container.pb.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/room_encoding/room_encoding.hpp"
#include "kvl/validation/element_index.hpp"

namespace kvl::ab_media::compiler {

// The compute records of versions 6 and 7 have the same fields; the compiler
// reads them through this common view (any instance of the template).
struct ComputeView {
  const std::string& id;
  const std::string& name;
  const std::string& main_publisher_email;
  const std::string& main_advertiser_email;
  const std::vector<std::string>& publisher_emails;
  const std::vector<std::string>& advertiser_emails;
  const std::vector<std::string>& observer_emails;
  const std::vector<std::string>& agency_emails;
  const std::vector<std::string>* data_partner_emails;  // nullptr: absent
  format_types::v0::FormatType matching_id_format;
  bool hash_matching_id;
  const media::records::ModelEvaluationConfig* model_evaluation;  // nullptr: absent
  const std::string& authentication_root_certificate_pem;
  const media::records::EnclaveSpecificationV0& driver;
  const media::records::EnclaveSpecificationV0& python;
  std::uint32_t rate_limit_window_seconds;
  std::uint32_t rate_limit_num_per_window;

  template <class T>
  static ComputeView of(const media::records::ComputeRecord<T>& r) {
    return ComputeView{r.id,
                       r.name,
                       r.mainPublisherEmail,
                       r.mainAdvertiserEmail,
                       r.publisherEmails,
                       r.advertiserEmails,
                       r.observerEmails,
                       r.agencyEmails,
                       r.dataPartnerEmails ? &*r.dataPartnerEmails : nullptr,
                       r.matchingIdFormat,
                       r.hashMatchingIdWith.has_value(),
                       r.modelEvaluation ? &*r.modelEvaluation : nullptr,
                       r.authenticationRootCertificatePem,
                       r.driverEnclaveSpecification,
                       r.pythonEnclaveSpecification,
                       r.rateLimitPublishDataWindowSeconds,
                       r.rateLimitPublishDataNumPerWindow};
  }
};

// One permission and the roles it goes to, in the order of the role lists.
struct PermissionGrant {
  ::data_room::Permission permission;
  bool advertiser = false;
  bool publisher = false;
  bool observer = false;
  bool agency = false;
  bool data_partner = false;
  bool model_quality = false;
};

// One Python container node as a builder describes it.
struct ContainerNode {
  std::vector<compute_container::MountPoint> mount_points;
  std::vector<std::string> dependencies;  // waited for, not mounted
  std::string_view name;
  std::string_view script_path;
};

compute_container::MountPoint mount(std::string_view path, std::string_view dependency);

// The e-mail address of the platform's model-quality account.
inline constexpr std::string_view MODEL_QUALITY_EMAIL = "model-quality@velmora.com";
// The room's shared Python environment.
inline constexpr std::string_view PYTHON_ENV = "zv_media_vud_python";

class AbMediaCompiler {
 public:
  AbMediaCompiler(const VersionTraits& traits, const ComputeView& compute,
                  const media::records::ConsumerRequirements& consumes,
                  const std::vector<std::string>& features);
  AbMediaCompiler(const AbMediaCompiler&) = delete;
  AbMediaCompiler& operator=(const AbMediaCompiler&) = delete;

  void add_permissions(std::vector<PermissionGrant> grants);

  // Both throw kvl::error::CompileError (add_container_node only).
  void add_static_node(std::string_view name, std::string_view content);
  void add_container_node(ContainerNode node);

  void add_ingestion_node();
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
  bool has(std::string_view feature) const;

  const VersionTraits& traits;
  std::string driver_attestation_specification_id;
  std::string python_attestation_specification_id;
  std::vector<::data_room::ConfigurationElement> configuration_elements;
  std::array<std::vector<::data_room::Permission>, 6> permissions;  // in the order of the grant flags
  std::vector<::data_room::Permission>& advertiser_permissions = permissions[0];
  std::vector<::data_room::Permission>& publisher_permissions = permissions[1];
  std::vector<::data_room::Permission>& observer_permissions = permissions[2];
  std::vector<::data_room::Permission>& agency_permissions = permissions[3];
  std::vector<::data_room::Permission>& data_partner_permissions = permissions[4];
  std::vector<::data_room::Permission>& model_quality_permissions = permissions[5];
  std::vector<std::string> container_node_names;
  // When set, add_permissions appends each grant's encoding (as entries of
  // UserPermission.permissions) to the roles' `granted_bytes` instead of
  // copying the permission into their lists; compile_serialized sets it.
  bool encode_grants = false;
  room_encoding::GrantedBytes<6> granted_bytes;
  const ComputeView& compute;
  const media::records::ConsumerRequirements& consumes;
  const std::vector<std::string>& features;
  std::uint32_t driver_worker_protocol;
  std::uint32_t python_worker_protocol;

 private:
  // A script node id + "_script.py" with the version's script, then the
  // container `name` running "/input/" + script_mount with "run.py"-style
  // mount of that script first.
  void add_script_container(std::string_view name, std::vector<compute_container::MountPoint> mounts,
                            std::string_view script_mount = "run.py");
  void add_leaf(std::string_view id, bool is_required, bool rate_limited);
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
