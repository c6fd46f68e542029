// The room builder of the media compilers (media insights, lookalike media
// and audience builder rooms): the element list under construction, one
// permission list per role, the container ids added so far, the element
// builders every graph uses, and the finish that checks the roles, appends
// one permission element per participant and makes the data room or its
// bytes. A family's compiler derives from it and adds its own nodes; it
// lives for one compile. What the families check and write differently are
// the builder's switches (data_partner_role, list_quoting, shared_email,
// container_logs), which the family's compiler sets.
//
// Nodes and grants that are the same in every room that has them (a
// version's fixed containers and grants) can be made once per process
// (FixedContainer, FixedGrants) and added whole; a room written to bytes
// then copies their encoding instead of encoding them again. With
// stream_elements, the elements are written through the room writer's
// element stream as they are made, without building the nodes the builder
// writes itself as messages.
//
// A step of a family's graph whose elements and grants depend on the
// version and on a few of the room's features only is made once per version
// for every combination of those features (FixedVariants): the step runs on
// a builder of the stand-in room (stand_in_compute), which hands over what
// the step added as a FixedPart (take_fixed_part); a room written to bytes
// adds the part of its features whole (add_fixed_part), with its own
// enclaves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvl/format_types/format_types.hpp"
#include "kvl/media/compile/permissions.hpp"
#include "kvl/media/records/enclave_specification.hpp"
#include "kvl/media/records/model_evaluation.hpp"
#include "kvl/proto/arena.hpp"
#include "kvl/proto/blob.hpp"
#include "kvl/proto/text.hpp"
#include "kvl/proto/compute_container.pb.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/room_encoding/fixed_elements.hpp"
#include "kvl/room_encoding/room_encoding.hpp"

namespace kvl::media::compile {

using Features = std::vector<std::string>;

// Whole-entry, case-sensitive membership of a feature list.
bool has_feature(const Features& features, std::string_view name);

// What compile reads of a compute record (media::records::ComputeRecord of
// any version): views into the record, which outlives the compile.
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
  const records::ModelEvaluationConfig* model_evaluation = nullptr;  // nullptr: absent
  std::string_view authentication_root_certificate_pem;
  const records::EnclaveSpecificationV0* driver = nullptr;
  const records::EnclaveSpecificationV0* python = nullptr;
  std::uint32_t rate_limit_publish_data_window_seconds = 604800;
  std::uint32_t rate_limit_publish_data_num_per_window = 10;
  bool enable_debug_mode = false;  // the record's "enableDebugMode", where it has one

  // The view of a compute record, or of a room record with the same member
  // names (the flat lookalike rooms), whose absent members keep the view's
  // defaults.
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
    view.matching_id_format = r.matchingIdFormat;
    view.hash_matching_id = r.hashMatchingIdWith.has_value();
    view.authentication_root_certificate_pem = r.authenticationRootCertificatePem;
    view.driver = &r.driverEnclaveSpecification;
    view.python = &r.pythonEnclaveSpecification;
    if constexpr (requires { r.rateLimitPublishDataWindowSeconds; }) {
      view.data_partner_emails = r.dataPartnerEmails ? &*r.dataPartnerEmails : nullptr;
      view.model_evaluation = r.modelEvaluation ? &*r.modelEvaluation : nullptr;
      view.rate_limit_publish_data_window_seconds = r.rateLimitPublishDataWindowSeconds;
      view.rate_limit_publish_data_num_per_window = r.rateLimitPublishDataNumPerWindow;
      view.enable_debug_mode = r.enableDebugMode;
    }
    return view;
  }
};

// The roles of a media room, in the order of their permission lists and of
// the participants' elements.
inline constexpr std::size_t kRoles = 6;

// Which roles receive a permission.
struct Roles {
  bool advertiser = false;
  bool publisher = false;
  bool observer = false;
  bool agency = false;
  bool data_partner = false;
  bool model_quality = false;
};

// One permission and the roles it goes to.
struct Grant {
  ::data_room::Permission permission;
  Roles roles;
  Grant(::data_room::Permission granted, Roles to) : permission(std::move(granted)), roles(to) {}
};

// Grants that are the same in every room that has them, made once per
// process (a family keeps them for as long as the process lives): the
// grants, and their encoding in each role's permission list.
struct FixedGrants {
  std::vector<Grant> grants;
  room_encoding::GrantedBytes<kRoles> encoded;

  explicit FixedGrants(std::vector<Grant> made);
};

// The e-mail address of the platform operator's model-quality account.
inline constexpr std::string_view MODEL_QUALITY_EMAIL = "model-quality@velmora.com";

compute_container::MountPoint mount(std::string_view path, std::string_view dependency);

// One container node of the Python enclave: it waits for its mounts'
// dependencies and then for `additional_dependencies`, and runs `command`.
struct ContainerNode {
  std::vector<compute_container::MountPoint> mount_points;
  std::vector<std::string> additional_dependencies;  // waited for, not mounted
  std::string name;
  std::vector<std::string> command;
  // Sets the minimum container memory and the chunk-cache ratio.
  bool memory_settings = false;
  std::optional<::data_room::RateLimitingConfig> rate_limiting;
};

// A container node that is the same in every room that has it, encoded
// once per process: its name, its encoded worker configuration and its
// dependencies. A family keeps it for as long as the process lives.
struct FixedContainer {
  std::string name;
  std::string configuration;
  proto::TextList dependencies;
};

// The container `node` (without rate limiting) with its logs kept or not,
// as add_container_node writes it.
FixedContainer fixed_container(ContainerNode node, bool logs);
// The copy node as add_copy_node writes it.
FixedContainer fixed_copy_node(std::string_view id, std::string_view upstream, std::vector<std::string> command);

// What a step of a graph added, made once and added whole to the rooms
// written to bytes: its elements (with their enclaves left open) and its
// grants, encoded in each role's permission list.
struct FixedPart {
  room_encoding::FixedElements elements;
  room_encoding::GrantedBytes<kRoles> grants;
};

// The parts of one step of a version's graph for every combination of a
// few features of the room (the step's switches), made when the version is
// first compiled and kept for as long as the process lives. `make` is
// called with the feature list of each combination (the switches it holds)
// and gives the step's parts, in the order the step adds them.
class FixedVariants {
 public:
  FixedVariants() = default;
  template <class Make>
  FixedVariants(std::initializer_list<std::string_view> switches, Make make) : switches_(switches) {
    for (std::size_t bits = 0; bits < (std::size_t{1} << switches_.size()); ++bits) {
      Features features;
      for (std::size_t i = 0; i < switches_.size(); ++i)
        if ((bits >> i) & 1) features.emplace_back(switches_[i]);
      variants_.push_back(make(std::as_const(features)));
    }
  }

  // The parts for the room's features (the switches it has).
  const std::vector<FixedPart>& of(const Features& features) const;

 private:
  std::vector<std::string_view> switches_;
  std::vector<std::vector<FixedPart>> variants_;
};

// How the role checks quote a list of e-mails in their texts: as message
// texts quote them (json::quote_for_message) or as a message's debug text
// does (proto::append_quoted).
enum class ListQuoting : std::uint8_t { Message, DebugText };

// Which e-mail the multiple-roles check names when two roles share several:
// the first in the smaller list's order, or the first met walking the hash
// set of the smaller list.
enum class SharedEmail : std::uint8_t { ListOrder, SetOrder };

// The room that the fixed parts of a version are made for: its enclaves
// are stand-ins (room_encoding::kStandInEnclaves), its lists of e-mails
// empty, every other member at its default.
const ComputeView& stand_in_compute();

class RoomBuilder {
 public:
  RoomBuilder(const ComputeView& compute, const Features& features, std::size_t expected_elements);
  RoomBuilder(const RoomBuilder&) = delete;
  RoomBuilder& operator=(const RoomBuilder&) = delete;

  bool has(std::string_view feature) const { return has_feature(features, feature); }

  // Appends each permission to the lists of the roles it goes to (or, with
  // `encode_grants`, its encoding to their `granted_bytes`).
  void add_permissions(std::vector<Grant> grants);
  // The same for fixed grants: with `encode_grants`, each role's encoded
  // list is appended whole.
  void add_fixed_permissions(const FixedGrants& grants);

  // From here on, the elements are written through the room writer's
  // element stream (room_encoding::ElementStream) as they are made: the
  // static, fixed and plain leaf nodes straight from their parts, every
  // other element once the next is written. Wants `encode_grants`; then
  // finish_serialized or finish_encoded finishes the room, not finish.
  // Elements appended to `elements` are not to be changed once another
  // element follows them.
  void stream_elements();
  // Whether the elements are written through the element stream.
  bool streams_elements() const { return stream_.has_value(); }

  // A branch node `id` of the driver or the Python enclave.
  ::data_room::ComputeNodeBranch& add_branch(std::string_view id, bool python);
  // A static-content node of the driver enclave.
  void add_static_node(std::string_view name, std::string_view content);
  // The same with the content's worker configuration encoded already
  // (room_encoding::static_content_configuration of it).
  void add_encoded_static_node(std::string_view name, proto::Blob configuration);
  // A container node; its logs are kept where container_logs says. Its id
  // is recorded in container_node_ids.
  ::data_room::ComputeNode& add_container_node(ContainerNode node);
  // A fixed container or copy node (made by fixed_container or
  // fixed_copy_node, alive as long as the process); not recorded in
  // container_node_ids.
  void add_fixed_container(const FixedContainer& node);
  // A container node `id` that runs `command` over the output of `upstream`
  // (mounted as "upstream"), its logs always kept; not recorded as a container.
  void add_copy_node(std::string_view id, std::string_view upstream, std::vector<std::string> command);
  // A part made once (take_fixed_part of a stand-in room's builder): its
  // elements, on the room's enclaves with the configurations `openings` of
  // its openings, and its grants. Wants stream_elements.
  void add_fixed_part(const FixedPart& part, std::span<const proto::Blob> openings = {});
  // What this builder added since it was made or since the last call: its
  // elements, with the ids of the static nodes whose configuration each room
  // gives (`openings`), and its grants. Wants encode_grants. For a builder of
  // the stand-in room, whose enclaves no room has.
  FixedPart take_fixed_part(std::span<const std::string_view> openings = {});
  // The room's enclaves: its attestation ids and worker protocols.
  room_encoding::Enclaves enclaves() const {
    return {driver_attestation_id, driver_worker_protocol, python_attestation_id, python_worker_protocol};
  }
  // A required parameter node.
  void add_parameter_node(std::string_view id);
  // A leaf; rate limited by the room's publish limits when asked and the
  // room enables "ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET".
  ::data_room::ConfigurationElement& add_leaf(std::string_view id, bool is_required, bool rate_limited);
  // The attestation specifications of the driver and then the Python
  // enclave, under their attestation ids. Throw kvl::error::CompileError
  // when a specification does not decode.
  void add_attestation_elements();
  // The element "authentication_method" with the room's root certificate.
  void add_authentication_method();

  // The role checks (main advertiser and publisher listed, no one in two of
  // the first four roles, data partners given when the room has them; their
  // texts as list_quoting and shared_email say), then
  // one permission element per participant, role by role: the data room, or
  // its length-delimited encoding (each role's grants encoded once). Throw
  // kvl::error::CompileError.
  ::data_room::DataRoom finish();
  std::string finish_serialized();
  // With stream_elements: the same encoding, not yet written out
  // (room_encoding::EncodedRoom), for its holder to write where it wants.
  room_encoding::EncodedRoom finish_encoded();

 private:
  // Open while the builder lives (declared first, so before any element is
  // made and after all are gone): the elements' message objects are cut
  // from a few arena chunks instead of one heap block each.
  proto::detail::MessageArena arena_;

 public:
  const ComputeView& compute;
  const Features& features;
  std::string driver_attestation_id;
  std::string python_attestation_id;
  std::uint32_t driver_worker_protocol;
  std::uint32_t python_worker_protocol;
  std::vector<::data_room::ConfigurationElement> elements;
  std::vector<std::string> container_node_ids;
  std::array<std::vector<::data_room::Permission>, kRoles> permissions;  // in the order of Roles
  std::vector<::data_room::Permission>& advertiser_permissions = permissions[0];
  std::vector<::data_room::Permission>& publisher_permissions = permissions[1];
  std::vector<::data_room::Permission>& observer_permissions = permissions[2];
  std::vector<::data_room::Permission>& agency_permissions = permissions[3];
  std::vector<::data_room::Permission>& data_partner_permissions = permissions[4];
  std::vector<::data_room::Permission>& model_quality_permissions = permissions[5];
  // Whether the room's versions know the data partner role: only then does
  // "ENABLE_DATA_PARTNER" add the data partners' elements (and ask for
  // their list).
  bool data_partner_role = true;
  // When set, add_permissions appends each grant's encoding (as entries of
  // UserPermission.permissions) to its roles' `granted_bytes` instead of
  // copying the permission into their lists; finish_serialized wants it set.
  bool encode_grants = false;
  room_encoding::GrantedBytes<kRoles> granted_bytes;
  // How the role checks' texts quote e-mail lists and name a shared e-mail.
  ListQuoting list_quoting = ListQuoting::Message;
  SharedEmail shared_email = SharedEmail::ListOrder;
  // Whether container nodes keep their logs on error and on success; from
  // the room's "ENABLE_DEBUG_MODE" unless the family's compiler says
  // otherwise.
  bool container_logs;

 private:
  void check_roles() const;
  ::data_room::DataRoom header() const;
  // The elements before this one were handed over by take_fixed_part.
  std::size_t taken_fixed_ = 0;
  // The element stream while stream_elements is on.
  std::optional<room_encoding::ElementStream> stream_;
};

}  // namespace kvl::media::compile
