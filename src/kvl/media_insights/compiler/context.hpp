// The compile context of media insights rooms of compute versions 3 to 5:
// the element list under construction, one permission list per role group,
// the container ids added so far, and read-only views of what is compiled.
//
// The three versions share this type (kvl::media_insights::v3/v4/v5 name it
// MediaInsightsCompilerV3/V4/V5); the version's traits select its resources
// and its few differences.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvl/format_types/format_types.hpp"
#include "kvl/media/records/enclave_specification.hpp"
#include "kvl/media/records/model_evaluation.hpp"
#include "kvl/media_insights/compiler/traits.hpp"
#include "kvl/proto/compute_container.pb.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/room_encoding/room_encoding.hpp"
#include "kvl/validation/element_index.hpp"

namespace kvl::media_insights::compiler {

// What compile reads of a compute record of version 3, 4 or 5 (the records
// have the same fields): views into the record, which outlives the compile.
struct ComputeView {
  std::string_view id;
  std::string_view name;
  std::string_view main_publisher_email;
  std::string_view main_advertiser_email;
  const std::vector<std::string>* publisher_emails = nullptr;
  const std::vector<std::string>* advertiser_emails = nullptr;
  const std::vector<std::string>* observer_emails = nullptr;
  const std::vector<std::string>* agency_emails = nullptr;
  const std::vector<std::string>* data_partner_emails = nullptr;  // nullptr: absent
  format_types::v0::FormatType matching_id_format = format_types::v0::FormatType::String;
  bool hash_matching_id = false;
  const media::records::ModelEvaluationConfig* model_evaluation = nullptr;  // nullptr: absent
  std::string_view authentication_root_certificate_pem;
  const media::records::EnclaveSpecificationV0* driver = nullptr;
  const media::records::EnclaveSpecificationV0* python = nullptr;
  std::uint32_t rate_limit_publish_data_window_seconds = 604800;
  std::uint32_t rate_limit_publish_data_num_per_window = 10;

  template <class Record>
  static ComputeView of(const Record& r) {
    ComputeView view;
    view.id = r.id;
    view.name = r.name;
    view.main_publisher_email = r.mainPublisherEmail;
    view.main_advertiser_email = r.mainAdvertiserEmail;
    view.publisher_emails = &r.publisherEmails;
    view.advertiser_emails = &r.advertiserEmails;
    view.observer_emails = &r.observerEmails;
    view.agency_emails = &r.agencyEmails;
    view.data_partner_emails = r.dataPartnerEmails ? &*r.dataPartnerEmails : nullptr;
    view.matching_id_format = r.matchingIdFormat;
    view.hash_matching_id = r.hashMatchingIdWith.has_value();
    view.model_evaluation = r.modelEvaluation ? &*r.modelEvaluation : nullptr;
    view.authentication_root_certificate_pem = r.authenticationRootCertificatePem;
    view.driver = &r.driverEnclaveSpecification;
    view.python = &r.pythonEnclaveSpecification;
    view.rate_limit_publish_data_window_seconds = r.rateLimitPublishDataWindowSeconds;
    view.rate_limit_publish_data_num_per_window = r.rateLimitPublishDataNumPerWindow;
    return view;
  }
};

// Which role groups receive a permission, in the fixed order of the groups.
struct RoleFlags {
  bool advertiser = false;
  bool publisher = false;
  bool observer = false;
  bool agency = false;
  bool data_partner = false;
  bool model_quality = false;
};

using Grant = std::pair<::data_room::Permission, RoleFlags>;

// The permission builders of the node graphs.
struct P {
  static ::data_room::Permission execute_compute(std::string node_id);
  static ::data_room::Permission retrieve_compute_result(std::string node_id);
  static ::data_room::Permission leaf_crud(std::string node_id);
};

// One Python container node, as the container builder turns it into an element.
struct ContainerNode {
  std::vector<compute_container::MountPoint> mount_points;
  std::vector<std::string> additional_dependencies;
  std::string name;
  std::string script_path;
  std::optional<::data_room::RateLimitingConfig> rate_limiting;
  bool omit_memory_settings = true;
};

compute_container::MountPoint mount(std::string path, std::string node);

class MediaInsightsCompiler {
 public:
  MediaInsightsCompiler(const VersionTraits& traits, const ComputeView& compute, const std::vector<std::string>& features);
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

  // Appends a copy of each permission to the lists of the groups its flags name.
  void add_permissions(std::vector<Grant> grants);

  // --- node builders ---
  void add_static_node(std::string name, std::string_view content);
  void add_container_node(ContainerNode node);
  void add_ingestion_node(std::string name, std::string_view script, std::string dataset_id, bool validated);
  void add_ingest_matching_node();
  void add_report_node();
  void add_persist_lookalike_audience_users_node();
  void add_retrieve_model_quality_report();
  void add_get_audience_user_list_for_advertiser_node();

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
  std::string driver_attestation_id;
  std::string python_attestation_id;
  std::vector<::data_room::ConfigurationElement> elements;
  std::array<std::vector<::data_room::Permission>, 6> permissions;  // in the order of RoleFlags
  std::vector<::data_room::Permission>& advertiser_permissions = permissions[0];
  std::vector<::data_room::Permission>& publisher_permissions = permissions[1];
  std::vector<::data_room::Permission>& observer_permissions = permissions[2];
  std::vector<::data_room::Permission>& agency_permissions = permissions[3];
  std::vector<::data_room::Permission>& data_partner_permissions = permissions[4];
  std::vector<::data_room::Permission>& model_quality_permissions = permissions[5];
  std::vector<std::string> container_node_ids;
  // When set, add_permissions appends each grant's encoding (as entries of
  // UserPermission.permissions) to its roles' `granted_bytes` instead of
  // copying the permission into their lists; compile_serialized sets it.
  bool encode_grants = false;
  room_encoding::GrantedBytes<6> granted_bytes;
  const ComputeView& compute;
  const std::vector<std::string>& features;
  std::uint32_t driver_worker_protocol;
  std::uint32_t python_worker_protocol;

 private:
  bool has(std::string_view feature) const { return has_feature(features, feature); }
  void add_script_container(std::string name, std::vector<compute_container::MountPoint> mounts,
                            bool omit_memory_settings = true, std::string script_mount = "run.py");
  ::data_room::ConfigurationElement& add_leaf(std::string id, bool is_required, bool rate_limited);
  void add_configuration_file();
  void add_attestation(const media::records::EnclaveSpecificationV0& enclave, const std::string& element_id);
  void add_audiences_validation();
  void add_debug_nodes();
  void add_grants();
  kvl::validation::ElementIndex validation_index_;
};

// The e-mail address of the platform operator's model-quality account.
inline constexpr std::string_view MODEL_QUALITY_EMAIL = "model-quality@velmora.com";

// Compiles a compute of the traits' version into its data room. Throws
// kvl::error::CompileError.
::data_room::DataRoom compile(const VersionTraits& traits, const ComputeView& compute,
                            const std::vector<std::string>& features);

// The room of compile(), encoded length-delimited, written without building
// the participants' elements as messages. Throws kvl::error::CompileError.
std::string compile_serialized(const VersionTraits& traits, const ComputeView& compute,
                               const std::vector<std::string>& features);

}  // namespace kvl::media_insights::compiler
