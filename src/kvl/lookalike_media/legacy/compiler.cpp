#include "kvl/lookalike_media/legacy/compiler.hpp"

#include <string_view>
#include <unordered_set>
#include <utility>

#include "kvl/error/error.hpp"
#include "kvl/lookalike_media/v1/nodes.hpp"
#include "kvl/lookalike_media/v3/compute/engine/compiler.hpp"
#include "kvl/media/compile/permissions.hpp"
#include "kvl/media/records/advertiser_validation_config.hpp"
#include "kvl/proto/codec.hpp"
#include "kvl/proto/compute_container.pb.hpp"
#include "kvl/proto/debug_text.hpp"
#include "kvl/resources/resources.hpp"
#include "kvl/validation/v2/validation.hpp"
#include "kvl/validation/v5/validation.hpp"

namespace kvl::lookalike_media::legacy {
namespace {

using ContainerNode = v3::compute::engine::ContainerNode;
using StaticContentNode = v1::StaticContentNode;

// Versions 0 and 1 ingest the audiences with the matching: the three
// computations that read them mount "ingest_matching_info".
constexpr Computation kMatchingInfoMounts[] = {
    {"overlap_basic", {"ingest_matching_info", "compute_relevant_users"}, true, false},
    {"consentless_overlap_insights",
     {"compute_relevant_users", "ingest_matching_info", "ingest_demographics", "ingest_segments"}, true, false},
    {"score_users",
     {"ingest_demographics", "ingest_segments", "ingest_embeddings", "compute_relevant_users", "ingest_matching_info",
      "overlap_basic"},
     true, true},
};

// resource prefix, package mount, separate audience ingestion, unique
// audience rows, audience sizes for all, agency uploads activated
// audiences, computations that replace the shared ones.
constexpr LegacyTraits kTraits[] = {
    {"lookalike_media/legacy/v0/", "zv_media_vud-0.1.0.tar.gz", false, true, false, false, kMatchingInfoMounts},
    {"lookalike_media/legacy/v1/", "zv_media_vud-0.2.0.tar.gz", false, true, true, true, kMatchingInfoMounts},
    {"lookalike_media/legacy/v2/", "zv_media_vud-0.3.0.tar.gz", true, false, true, true, {}},
};

constexpr std::string_view kAttestationPrefix = "attestation_specification-";
constexpr std::string_view kAuthenticationMethodId = "authentication_method";

compute_container::MountPoint mount(std::string_view path, std::string_view node) {
  compute_container::MountPoint point;
  point.path = std::string(path);
  point.dependency = std::string(node);
  return point;
}

template <int Version>
std::string_view resource(std::string_view name) {
  std::string full(legacy_traits<Version>().resource_prefix);
  full.append(name);
  return resources::get(full);
}

template <int Version>
compute_container::MountPoint package_mount() {
  return mount(legacy_traits<Version>().package_mount, "zv_media_vud");
}

// A permission of a kind that names no node: `set` picks the kind.
template <class Set>
data_room::Permission plain(Set set) {
  data_room::Permission permission;
  set(permission.permission);
  return permission;
}

Grant grant(data_room::Permission permission, bool advertiser, bool publisher, bool observer, bool agency) {
  return Grant{std::move(permission), {advertiser, publisher, observer, agency}};
}

// The list of e-mails as the users' error texts show it: ["a", "b"].
std::string quoted_list(const std::vector<std::string>& emails) {
  std::string out = "[";
  for (std::size_t i = 0; i < emails.size(); ++i) {
    if (i != 0) out.append(", ");
    proto::append_quoted(out, emails[i]);
  }
  out.push_back(']');
  return out;
}

void check_main_user(const std::string& main, const std::vector<std::string>& list, const char* role) {
  const std::unordered_set<std::string_view> users(list.begin(), list.end());
  if (users.contains(main)) return;
  throw error::CompileError("User " + main + " is set as the main " + role + ", however is not listed in the " + role +
                            " list " + quoted_list(list));
}

// The version's form of a computation: its own row where it has one.
const Computation& version_computation(const LegacyTraits& traits, const Computation& shared) {
  for (const Computation& own : traits.computation_overrides) {
    if (std::string_view(own.name) == shared.name) return own;  // by text: the names are C strings
  }
  return shared;
}

}  // namespace

template <int Version>
const LegacyTraits& legacy_traits() {
  return kTraits[Version];
}

template <int Version>
LegacyCompiler<Version>::LegacyCompiler(const LegacyRoom<Version>& room_)
    : driver_attestation_id(std::string(kAttestationPrefix) + room_.driver_enclave_specification.id),
      python_attestation_id(std::string(kAttestationPrefix) + room_.python_enclave_specification.id),
      room(room_),
      driver_worker_protocol(room_.driver_enclave_specification.workerProtocol),
      python_worker_protocol(room_.python_enclave_specification.workerProtocol) {}

template <int Version>
void LegacyCompiler<Version>::add_permissions(std::vector<Grant> grants) {
  for (Grant& g : grants) {
    for (std::size_t role = 0; role < kRoles; ++role) {
      if (g.roles[role]) role_permissions[role].push_back(g.permission);
    }
  }
}

template <int Version>
void LegacyCompiler<Version>::append_static(std::string name, std::string_view content) {
  elements.push_back(StaticContentNode{std::move(name), content, driver_attestation_id, driver_worker_protocol}.to_element());
}

template <int Version>
void LegacyCompiler<Version>::append_leaf(std::string name, bool required) {
  data_room::ConfigurationElement& element = elements.emplace_back();
  element.id = name;
  data_room::ComputeNode& node = element.element.set_ComputeNode();
  node.node_name = std::move(name);
  node.node.set_Leaf().is_required = required;
}

template <int Version>
void LegacyCompiler<Version>::append_container(std::string name, std::string_view script_path,
                                               std::vector<compute_container::MountPoint> mounts,
                                               std::vector<std::string> dependencies, bool default_resources) {
  ContainerNode node;
  node.mount_points = std::move(mounts);
  node.additional_dependencies = std::move(dependencies);
  node.name = std::move(name);
  node.script_path = std::string(script_path);
  node.attestation_specification_id = python_attestation_id;
  node.worker_protocol = python_worker_protocol;
  node.use_worker_defaults = default_resources;
  elements.push_back(std::move(node).into_element());
}

template <int Version>
void LegacyCompiler<Version>::add_ingestion_node(std::string_view name, std::string_view dataset, bool validated) {
  const std::string script_node = std::string(name) + "_script";
  const std::string data(dataset);
  append_static(script_node, resource<Version>(script_node));
  append_container(std::string(name), "/input/ingest.py",
                   {mount("ingest.py", script_node), mount(data, validated ? data + "_validation" : data),
                    package_mount<Version>()},
                   validated ? std::vector<std::string>{data + "_validation_check"} : std::vector<std::string>{},
                   false);
}

template <int Version>
void LegacyCompiler<Version>::add_matching_info_ingestion() {
  append_static("ingest_matching_info_script", resource<Version>("ingest_matching_info_script"));
  append_container("ingest_matching_info", "/input/ingest.py",
                   {mount("ingest.py", "ingest_matching_info_script"), mount("audiences", "audiences_validation"),
                    mount("matching", "matching"), package_mount<Version>()},
                   {"audiences_validation_check", "matching"}, false);
}

template <int Version>
void LegacyCompiler<Version>::add_ingest_matching_node() {
  append_static("ingest_matching_script", resource<Version>("ingest_matching_script"));
  append_container("ingest_matching", "/input/ingest.py",
                   {mount("ingest.py", "ingest_matching_script"), mount("ingest_audiences", "ingest_audiences"),
                    mount("matching", "matching"), package_mount<Version>()},
                   {}, false);
}

template <int Version>
void LegacyCompiler<Version>::add_report_node() {
  // Republishes the audiences ingestion's report for the advertiser side.
  compute_container::ContainerWorkerConfiguration config;
  compute_container::StaticImage& image = config.configuration.set_static_image();
  image.command = {"cp", "/input/upstream/report.json", "/output/report.json"};
  image.mount_points.push_back(mount("upstream", "ingest_audiences"));
  image.output_path = "/output";
  image.enable_logs_on_error = true;
  image.enable_logs_on_success = true;

  data_room::ConfigurationElement& element = elements.emplace_back();
  element.id = "ingest_audiences_report";
  data_room::ComputeNode& node = element.element.set_ComputeNode();
  node.node_name = "ingest_audiences_report";
  data_room::ComputeNodeBranch& branch = node.node.set_Branch();
  branch.config = proto::encode_length_delimited(config);
  branch.dependencies = {"ingest_audiences"};
  branch.output_format = data_room::ComputeNodeOutputFormat::Zip;
  branch.protocol.emplace().version = python_worker_protocol;
  branch.attestation_specification_id = python_attestation_id;
}

template <int Version>
void LegacyCompiler<Version>::add_compute_nodes() {
  const LegacyTraits& traits = legacy_traits<Version>();

  // The two enclaves' attestation specifications, the driver's first.
  const std::pair<const std::string*, const media::records::EnclaveSpecificationV0*> enclaves[] = {
      {&driver_attestation_id, &room.driver_enclave_specification},
      {&python_attestation_id, &room.python_enclave_specification}};
  for (const auto& [id, spec] : enclaves) {
    data_room::ConfigurationElement element;
    element.id = *id;
    element.element.set_AttestationSpecification(spec->decode_attestation());
    elements.push_back(std::move(element));
  }

  // The advertiser's audiences: matching ids in the room's format (SHA-256
  // hex when the room hashes them) and a text audience type.
  validation_config::ValidationConfig audiences_config = media::records::advertiser_validation_config(
      room.hash_matching_id_with.has_value() ? format_types::v0::FormatType::HashSha256Hex : room.matching_id_format);
  if (traits.unique_audience_rows) {
    validation_config::v0::ColumnTuple key;
    key.columns = {0, 1};
    std::get<0>(audiences_config).table->uniqueness.emplace().unique_keys.push_back(std::move(key));
  }

  append_leaf("audiences", true);
  kvl::validation::v2::add_nodes_for_validation(elements, validation_index_, "audiences", "audiences", audiences_config,
                                                driver_attestation_id, driver_worker_protocol, python_attestation_id,
                                                python_worker_protocol);
  append_leaf("matching", true);
  append_leaf("segments", true);
  append_leaf("demographics", false);
  append_leaf("embeddings", false);
  append_leaf("activated_audiences.json", false);

  add_ingestion_node("ingest_demographics", "demographics", false);
  add_ingestion_node("ingest_segments", "segments", false);
  add_ingestion_node("ingest_embeddings", "embeddings", false);
  if (traits.separate_audience_ingestion) {
    add_ingestion_node("ingest_audiences", "audiences", true);
    add_ingest_matching_node();
    add_report_node();
  } else {
    add_matching_info_ingestion();
  }

  append_static("zv_media_vud", resource<Version>("zv_media_vud"));
  append_static("media_data_room_config.json", "{}");

  for (const Computation& shared : v3::compute::engine::version_traits<0>().computations) {
    const Computation& computation = version_computation(traits, shared);
    const std::string name(computation.name);
    const bool is_view = name == "view_published_activated_audiences";
    const std::string script_node = name + "_script.py";
    append_static(script_node, resource<Version>(script_node));
    if (name == "get_lookalike_audience") {
      data_room::ConfigurationElement& parameter = elements.emplace_back();
      parameter.id = "requested_audience.json";
      data_room::ComputeNode& node = parameter.element.set_ComputeNode();
      node.node_name = "requested_audience.json";
      node.node.set_Parameter().is_required = true;
    }
    std::vector<compute_container::MountPoint> mounts{mount(is_view ? "view.py" : "run.py", script_node)};
    for (const char* mounted : computation.mounts) {
      if (mounted != nullptr) mounts.push_back(mount(mounted, mounted));
    }
    if (computation.package) mounts.push_back(package_mount<Version>());
    append_container(name, is_view ? "/input/view.py" : "/input/run.py", std::move(mounts), {},
                     computation.lightweight);
  }

  add_grants();

  data_room::ConfigurationElement& authentication = elements.emplace_back();
  authentication.id = std::string(kAuthenticationMethodId);
  authentication.element.set_AuthenticationMethod().zv_pki.emplace().root_certificate_pem =
      room.authentication_root_certificate_pem;
}

template <int Version>
void LegacyCompiler<Version>::add_grants() {
  using media::compile::P::execute_compute;
  using media::compile::P::leaf_crud;
  using media::compile::P::retrieve_compute_result;
  const LegacyTraits& traits = legacy_traits<Version>();
  const std::string report = kvl::validation::v5::get_validation_report_id("audiences");

  std::vector<Grant> grants;
  grants.reserve(27);
  grants.push_back(grant(plain([](auto& p) { p.set_RetrieveDataRoomPermission(); }), true, true, true, true));
  grants.push_back(grant(plain([](auto& p) { p.set_RetrievePublishedDatasetsPermission(); }), true, true, true, true));
  grants.push_back(grant(plain([](auto& p) { p.set_UpdateDataRoomStatusPermission(); }), true, true, false, true));
  grants.push_back(grant(execute_compute("consentless_overlap_insights"), true, true, true, true));
  grants.push_back(grant(retrieve_compute_result("consentless_overlap_insights"), true, true, true, true));
  const bool all = traits.audience_sizes_for_all;
  grants.push_back(grant(execute_compute("compute_audience_sizes"), true, all, all, true));
  grants.push_back(grant(retrieve_compute_result("compute_audience_sizes"), true, false, false, true));
  for (const char* node : {"modelled_audience_insights", "view_activated_audiences"}) {
    grants.push_back(grant(execute_compute(node), true, false, false, true));
    grants.push_back(grant(retrieve_compute_result(node), true, false, false, true));
  }
  for (const char* node :
       {"modelled_audience_insights_view", "get_lookalike_audience", "view_published_activated_audiences"}) {
    grants.push_back(grant(execute_compute(node), false, true, false, false));
    grants.push_back(grant(retrieve_compute_result(node), false, true, false, false));
  }
  grants.push_back(
      grant(leaf_crud("activated_audiences.json"), true, false, false, traits.agency_uploads_activated_audiences));
  grants.push_back(grant(leaf_crud("audiences"), true, false, false, false));
  grants.push_back(grant(execute_compute(report), true, false, false, false));
  grants.push_back(grant(retrieve_compute_result(report), true, false, false, false));
  for (const char* leaf : {"matching", "segments", "demographics", "embeddings"}) {
    grants.push_back(grant(leaf_crud(leaf), false, true, false, false));
  }
  if (traits.separate_audience_ingestion) {
    grants.push_back(grant(execute_compute("ingest_audiences_report"), true, false, false, true));
    grants.push_back(grant(retrieve_compute_result("ingest_audiences_report"), true, false, false, true));
  }
  add_permissions(std::move(grants));

  if (room.enable_audit_log_retrieval) {
    std::vector<Grant> audit;
    audit.push_back(grant(plain([](auto& p) { p.set_RetrieveAuditLogPermission(); }), true, true, true, true));
    add_permissions(std::move(audit));
  }
  if (room.enable_dev_computations) {
    std::vector<Grant> dev;
    dev.push_back(grant(plain([](auto& p) { p.set_ExecuteDevelopmentComputePermission(); }), false, true, false, false));
    add_permissions(std::move(dev));
  }
}

template <int Version>
data_room::DataRoom compile_room(const LegacyRoom<Version>& room) {
  LegacyCompiler<Version> compiler(room);
  compiler.add_compute_nodes();

  check_main_user(room.main_advertiser_email, room.advertiser_emails, "advertiser");
  check_main_user(room.main_publisher_email, room.publisher_emails, "publisher");

  // One role per user; the pairs are tested in role order, and within a
  // pair the smaller set is walked in its list's order, so that the user
  // named does not depend on hashing.
  const std::array<const std::vector<std::string>*, kRoles> lists{
      &room.advertiser_emails, &room.publisher_emails, &room.observer_emails, &room.agency_emails};
  std::array<std::unordered_set<std::string_view>, kRoles> sets;
  for (std::size_t role = 0; role < kRoles; ++role) sets[role] = {lists[role]->begin(), lists[role]->end()};
  for (std::size_t a = 0; a < kRoles; ++a) {
    for (std::size_t b = a + 1; b < kRoles; ++b) {
      const bool walk_b = sets[b].size() < sets[a].size();
      const auto& other = walk_b ? sets[a] : sets[b];
      for (const std::string& email : *lists[walk_b ? b : a]) {
        if (other.contains(email)) throw error::CompileError("User " + email + " cannot have multiple roles");
      }
    }
  }

  static constexpr std::array<std::string_view, kRoles> kPrefixes{"permission_advertiser_", "permission_publisher_",
                                                                   "permission_observer_", "permission_agency_"};
  for (std::size_t role = 0; role < kRoles; ++role) {
    for (const std::string& email : *lists[role]) {
      data_room::ConfigurationElement& element = compiler.elements.emplace_back();
      element.id = std::string(kPrefixes[role]) + email;
      data_room::UserPermission& user = element.element.set_UserPermission();
      user.email = email;
      user.permissions = compiler.role_permissions[role];
      user.authentication_method_id = std::string(kAuthenticationMethodId);
    }
  }

  data_room::DataRoom result;
  result.id = room.id;
  result.name = room.name;
  result.description = room.name;
  result.governance_protocol.emplace().policy.set_AffectedDataOwnersApprovePolicy();
  result.initial_configuration.emplace().elements = std::move(compiler.elements);
  return result;
}

template class LegacyCompiler<0>;
template class LegacyCompiler<1>;
template class LegacyCompiler<2>;
template data_room::DataRoom compile_room<0>(const LegacyRoom<0>&);
template data_room::DataRoom compile_room<1>(const LegacyRoom<1>&);
template data_room::DataRoom compile_room<2>(const LegacyRoom<2>&);
template const LegacyTraits& legacy_traits<0>();
template const LegacyTraits& legacy_traits<1>();
template const LegacyTraits& legacy_traits<2>();

}  // namespace kvl::lookalike_media::legacy
