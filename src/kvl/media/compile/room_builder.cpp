#include "kvl/media/compile/room_builder.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "kvl/error/error.hpp"
#include "kvl/json/error.hpp"
#include "kvl/proto/codec.hpp"
#include "kvl/proto/debug_text.hpp"

namespace kvl::media::compile {
namespace {

constexpr std::uint64_t kMinimumContainerMemory = 2147483648ULL;
constexpr float kChunkCacheRatio = 1.0f;
// The largest element buffer of a streamed room that the thread keeps.
constexpr std::size_t kKeptRoomBytes = std::size_t{8} << 20;

// ["a", "b"], each text quoted as `quoting` says.
std::string quoted_list(const std::vector<std::string>& emails, ListQuoting quoting) {
  std::string out = "[";
  for (std::size_t i = 0; i < emails.size(); ++i) {
    if (i > 0) out += ", ";
    if (quoting == ListQuoting::DebugText)
      proto::append_quoted(out, emails[i]);
    else
      out += json::quote_for_message(emails[i]);
  }
  return out + "]";
}

bool contains(const std::vector<std::string>& list, std::string_view email) {
  return std::find(list.begin(), list.end(), email) != list.end();
}

// Whether an e-mail is in two of the lists. Short lists, as most rooms have,
// are compared pair by pair; long ones go through a hash set.
bool any_shared(const std::array<const std::vector<std::string>*, 4>& lists) {
  constexpr std::size_t kShort = 32;
  std::size_t total = 0;
  for (const auto* list : lists) total += list->size();
  if (total <= kShort) {
    for (std::size_t a = 0; a < lists.size(); ++a)
      for (std::size_t b = a + 1; b < lists.size(); ++b)
        for (const std::string& email : *lists[a])
          if (contains(*lists[b], email)) return true;
    return false;
  }
  std::unordered_map<std::string_view, std::size_t> role_of;
  role_of.reserve(total);
  for (std::size_t role = 0; role < lists.size(); ++role)
    for (const std::string& email : *lists[role]) {
      const auto [it, added] = role_of.emplace(email, role);
      if (!added && it->second != role) return true;
    }
  return false;
}

[[noreturn]] void multiple_roles(std::string_view email) {
  throw error::CompileError("User " + std::string(email) + " cannot have multiple roles");
}

// The worker configuration of a container node, encoded.
std::string container_configuration(ContainerNode& node, bool logs) {
  compute_container::ContainerWorkerConfiguration configuration;
  compute_container::StaticImage& image = configuration.configuration.set_static_image();
  image.command = std::move(node.command);
  image.mount_points = std::move(node.mount_points);
  image.output_path = "/output";
  image.enable_logs_on_error = image.enable_logs_on_success = logs;
  if (node.memory_settings) {
    image.minimum_container_memory_size = kMinimumContainerMemory;
    image.extra_chunk_cache_size_to_available_memory_ratio = kChunkCacheRatio;
  }
  return proto::encode_length_delimited(configuration);
}

// The worker configuration of a copy node, encoded: `command` over the
// output of `upstream`, its logs always kept.
std::string copy_configuration(std::string_view upstream, std::vector<std::string> command) {
  compute_container::ContainerWorkerConfiguration configuration;
  compute_container::StaticImage& image = configuration.configuration.set_static_image();
  image.command = std::move(command);
  image.mount_points = {mount("upstream", upstream)};
  image.output_path = "/output";
  image.enable_logs_on_error = image.enable_logs_on_success = true;
  return proto::encode_length_delimited(configuration);
}

const proto::TextList kNoDependencies;

const std::vector<std::string> kModelQualityAccount{std::string(MODEL_QUALITY_EMAIL)};

// The participants' groups in element order: (id prefix, e-mails, role);
// the data partners take part when the room has them, the model-quality
// account when it has grants.
template <class Each>
void for_each_participant_group(const RoomBuilder& room, bool model_quality, Each each) {
  const ComputeView& compute = room.compute;
  each("permission_advertiser_", *compute.advertiser_emails, 0);
  each("permission_publisher_", *compute.publisher_emails, 1);
  each("permission_observer_", *compute.observer_emails, 2);
  each("permission_agency_", *compute.agency_emails, 3);
  if (room.data_partner_role && room.has("ENABLE_DATA_PARTNER")) each("permission_data_partner_", *compute.data_partner_emails, 4);
  if (model_quality) each("permission_velmora_", kModelQualityAccount, 5);
}

}  // namespace

FixedGrants::FixedGrants(std::vector<Grant> made) : grants(std::move(made)) {
  for (const Grant& grant : grants) {
    const Roles& r = grant.roles;
    encoded.grant(::data_room::Permission(grant.permission),
                  {r.advertiser, r.publisher, r.observer, r.agency, r.data_partner, r.model_quality});
  }
}

FixedContainer fixed_container(ContainerNode node, bool logs) {
  FixedContainer fixed;
  fixed.name = node.name;
  std::vector<std::string> dependencies;
  dependencies.reserve(node.mount_points.size() + node.additional_dependencies.size());
  for (const auto& point : node.mount_points) dependencies.push_back(point.dependency);
  for (auto& extra : node.additional_dependencies) dependencies.push_back(std::move(extra));
  fixed.dependencies = std::move(dependencies);
  fixed.configuration = container_configuration(node, logs);
  return fixed;
}

FixedContainer fixed_copy_node(std::string_view id, std::string_view upstream, std::vector<std::string> command) {
  FixedContainer fixed;
  fixed.name = std::string(id);
  fixed.dependencies = std::vector<std::string>{std::string(upstream)};
  fixed.configuration = copy_configuration(upstream, std::move(command));
  return fixed;
}

bool has_feature(const Features& features, std::string_view name) {
  return std::find(features.begin(), features.end(), name) != features.end();
}

compute_container::MountPoint mount(std::string_view path, std::string_view dependency) {
  compute_container::MountPoint point;
  point.path = std::string(path);
  point.dependency = std::string(dependency);
  return point;
}

RoomBuilder::RoomBuilder(const ComputeView& compute_view, const Features& room_features, std::size_t expected_elements)
    : compute(compute_view),
      features(room_features),
      driver_attestation_id("attestation_specification-" + compute_view.driver->id),
      python_attestation_id("attestation_specification-" + compute_view.python->id),
      driver_worker_protocol(compute_view.driver->workerProtocol),
      python_worker_protocol(compute_view.python->workerProtocol),
      container_logs(has("ENABLE_DEBUG_MODE")) {
  elements.reserve(expected_elements);
}

void RoomBuilder::add_permissions(std::vector<Grant> grants) {
  if (encode_grants) {
    for (Grant& grant : grants) {
      const Roles& r = grant.roles;
      granted_bytes.grant(std::move(grant.permission),
                          {r.advertiser, r.publisher, r.observer, r.agency, r.data_partner, r.model_quality});
    }
    return;
  }
  for (Grant& grant : grants) {
    const Roles& r = grant.roles;
    const bool to[kRoles] = {r.advertiser, r.publisher, r.observer, r.agency, r.data_partner, r.model_quality};
    std::size_t last = kRoles;
    for (std::size_t role = 0; role < kRoles; ++role)
      if (to[role]) last = role;
    // Copies for every role but the last, which takes the grant's own.
    for (std::size_t role = 0; role < last; ++role)
      if (to[role]) permissions[role].push_back(grant.permission);
    if (last < kRoles) permissions[last].push_back(std::move(grant.permission));
  }
}

void RoomBuilder::add_fixed_permissions(const FixedGrants& fixed) {
  if (!encode_grants) {
    add_permissions(fixed.grants);
    return;
  }
  for (std::size_t role = 0; role < kRoles; ++role) granted_bytes.roles[role] += fixed.encoded.roles[role];
}

void RoomBuilder::stream_elements() {
  // A media room is some hundred kilobytes: the thread keeps its buffer for
  // the next room, but not that of a room made large by what it was given
  // (ids of megabytes), which no later call should hold on to.
  stream_.emplace(room_encoding::ElementStream::KeepAtMost{kKeptRoomBytes});
}

::data_room::ComputeNodeBranch& RoomBuilder::add_branch(std::string_view id, bool python) {
  ::data_room::ConfigurationElement& element = elements.emplace_back();
  element.id = std::string(id);
  ::data_room::ComputeNode& node = element.element.set_ComputeNode();
  node.node_name = std::string(id);
  ::data_room::ComputeNodeBranch& branch = node.node.set_Branch();
  branch.protocol.emplace().version = python ? python_worker_protocol : driver_worker_protocol;
  branch.attestation_specification_id = python ? python_attestation_id : driver_attestation_id;
  return branch;
}

void RoomBuilder::add_static_node(std::string_view name, std::string_view content) {
  add_encoded_static_node(name, room_encoding::static_content_configuration(content));
}

void RoomBuilder::add_encoded_static_node(std::string_view name, proto::Blob configuration) {
  if (stream_) {
    stream_->add_branch(elements, std::string(name), name,
                        {configuration, kNoDependencies, ::data_room::ComputeNodeOutputFormat::Raw,
                         driver_worker_protocol, driver_attestation_id});
    return;
  }
  ::data_room::ComputeNodeBranch& branch = add_branch(name, false);
  branch.config = std::move(configuration);
  branch.output_format = ::data_room::ComputeNodeOutputFormat::Raw;
}

::data_room::ComputeNode& RoomBuilder::add_container_node(ContainerNode node) {
  container_node_ids.push_back(node.name);
  std::vector<std::string> dependencies;
  dependencies.reserve(node.mount_points.size() + node.additional_dependencies.size());
  for (const auto& point : node.mount_points) dependencies.push_back(point.dependency);
  for (auto& extra : node.additional_dependencies) dependencies.push_back(std::move(extra));

  ::data_room::ComputeNodeBranch& branch = add_branch(node.name, true);
  branch.config = container_configuration(node, container_logs);
  branch.dependencies = std::move(dependencies);
  branch.output_format = ::data_room::ComputeNodeOutputFormat::Zip;
  ::data_room::ComputeNode& compute_node = *elements.back().element.get_ComputeNode();
  if (node.rate_limiting) compute_node.rate_limiting = std::move(*node.rate_limiting);
  return compute_node;
}

void RoomBuilder::add_fixed_container(const FixedContainer& node) {
  const proto::Blob configuration = proto::Blob::lend(node.configuration);
  if (stream_) {
    stream_->add_branch(elements, std::string(node.name), node.name,
                        {configuration, node.dependencies, ::data_room::ComputeNodeOutputFormat::Zip,
                         python_worker_protocol, python_attestation_id});
    return;
  }
  ::data_room::ComputeNodeBranch& branch = add_branch(node.name, true);
  branch.config = configuration;
  branch.dependencies = node.dependencies;
  branch.output_format = ::data_room::ComputeNodeOutputFormat::Zip;
}

void RoomBuilder::add_copy_node(std::string_view id, std::string_view upstream, std::vector<std::string> command) {
  ::data_room::ComputeNodeBranch& branch = add_branch(id, true);
  branch.config = copy_configuration(upstream, std::move(command));
  branch.dependencies = {std::string(upstream)};
  branch.output_format = ::data_room::ComputeNodeOutputFormat::Zip;
}

const std::vector<FixedPart>& FixedVariants::of(const Features& features) const {
  std::size_t bits = 0;
  for (std::size_t i = 0; i < switches_.size(); ++i)
    if (has_feature(features, switches_[i])) bits |= std::size_t{1} << i;
  return variants_[bits];
}

const ComputeView& stand_in_compute() {
  static const ComputeView* const view = [] {
    static const std::vector<std::string> none;
    static const records::EnclaveSpecificationV0 driver{
        std::string(room_encoding::kStandInEnclaves.driver_specification_id), {},
        room_encoding::kStandInEnclaves.driver_protocol};
    static const records::EnclaveSpecificationV0 python{
        std::string(room_encoding::kStandInEnclaves.python_specification_id), {},
        room_encoding::kStandInEnclaves.python_protocol};
    auto* stand_in = new ComputeView();
    stand_in->publisher_emails = stand_in->advertiser_emails = stand_in->observer_emails = stand_in->agency_emails =
        stand_in->data_partner_emails = &none;
    stand_in->driver = &driver;
    stand_in->python = &python;
    return stand_in;
  }();
  return *view;
}

void RoomBuilder::add_fixed_part(const FixedPart& part, std::span<const proto::Blob> openings) {
  if (!stream_) throw error::Defect("a fixed part is added only to a room builder that streams its elements");
  stream_->add_fixed(elements, part.elements, enclaves(), openings);
  for (std::size_t role = 0; role < kRoles; ++role) granted_bytes.roles[role] += part.grants.roles[role];
}

FixedPart RoomBuilder::take_fixed_part(std::span<const std::string_view> openings) {
  if (!encode_grants || stream_) throw error::Defect("a fixed part is taken from a room builder that encodes its grants");
  FixedPart part{room_encoding::FixedElements(std::span(elements).subspan(taken_fixed_), enclaves(), openings),
                 std::move(granted_bytes)};
  granted_bytes = {};
  taken_fixed_ = elements.size();
  return part;
}

void RoomBuilder::add_parameter_node(std::string_view id) {
  ::data_room::ConfigurationElement& element = elements.emplace_back();
  element.id = std::string(id);
  ::data_room::ComputeNode& node = element.element.set_ComputeNode();
  node.node_name = std::string(id);
  node.node.set_Parameter().is_required = true;
}

::data_room::ConfigurationElement& RoomBuilder::add_leaf(std::string_view id, bool is_required, bool rate_limited) {
  const bool limited = rate_limited && has("ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET");
  if (stream_ && !limited) {
    stream_->add_leaf(elements, std::string(id), id, is_required);
    return elements.back();
  }
  ::data_room::ConfigurationElement& element = elements.emplace_back();
  element.id = std::string(id);
  ::data_room::ComputeNode& node = element.element.set_ComputeNode();
  node.node_name = std::string(id);
  node.node.set_Leaf().is_required = is_required;
  if (limited) {
    ::data_room::WindowRateLimitingConfig& window = node.rate_limiting.emplace().method.set_window();
    window.time_window_seconds = compute.rate_limit_publish_data_window_seconds;
    window.num_max_executions = compute.rate_limit_publish_data_num_per_window;
  }
  return element;
}

void RoomBuilder::add_attestation_elements() {
  for (const records::EnclaveSpecificationV0* spec : {compute.driver, compute.python}) {
    ::attestation::AttestationSpecification decoded = spec->decode_attestation();
    ::data_room::ConfigurationElement& element = elements.emplace_back();
    element.id = spec == compute.driver ? driver_attestation_id : python_attestation_id;
    element.element.set_AttestationSpecification(std::move(decoded));
  }
}

void RoomBuilder::add_authentication_method() {
  ::data_room::ConfigurationElement& authentication = elements.emplace_back();
  authentication.id = "authentication_method";
  authentication.element.set_AuthenticationMethod().zv_pki.emplace().root_certificate_pem =
      std::string(compute.authentication_root_certificate_pem);
}

void RoomBuilder::check_roles() const {
  const auto& advertisers = *compute.advertiser_emails;
  const auto& publishers = *compute.publisher_emails;
  const auto& observers = *compute.observer_emails;
  const auto& agencies = *compute.agency_emails;
  if (!contains(advertisers, compute.main_advertiser_email))
    throw error::CompileError("User " + std::string(compute.main_advertiser_email) +
                              " is set as the main advertiser, however is not listed in the advertiser list " +
                              quoted_list(advertisers, list_quoting));
  if (!contains(publishers, compute.main_publisher_email))
    throw error::CompileError("User " + std::string(compute.main_publisher_email) +
                              " is set as the main publisher, however is not listed in the publisher list " +
                              quoted_list(publishers, list_quoting));
  // No one in two of the four roles, the pairs in role order. Within a
  // pair the smaller set is walked (the first when both are equally large):
  // in its list's order, so that the reported e-mail does not depend on
  // hashing, or in the set's own order where shared_email asks for it.
  // The walk only runs where some e-mail is in two lists (most rooms have
  // none).
  const std::array<const std::vector<std::string>*, 4> lists{&advertisers, &publishers, &observers, &agencies};
  if (any_shared(lists)) {
    using Set = std::unordered_set<std::string_view>;
    const std::array<Set, 4> sets{Set(advertisers.begin(), advertisers.end()), Set(publishers.begin(), publishers.end()),
                                  Set(observers.begin(), observers.end()), Set(agencies.begin(), agencies.end())};
    for (std::size_t a = 0; a < sets.size(); ++a) {
      for (std::size_t b = a + 1; b < sets.size(); ++b) {
        const std::size_t walked = sets[b].size() < sets[a].size() ? b : a;
        const Set& other = sets[walked == a ? b : a];
        if (shared_email == SharedEmail::SetOrder) {
          for (std::string_view email : sets[walked])
            if (other.contains(email)) multiple_roles(email);
        } else {
          for (const std::string& email : *lists[walked])
            if (other.contains(email)) multiple_roles(email);
        }
      }
    }
  }
  if (data_partner_role && has("ENABLE_DATA_PARTNER") && compute.data_partner_emails == nullptr)
    throw error::CompileError("Data partner emails not provided");
}

::data_room::DataRoom RoomBuilder::header() const {
  ::data_room::DataRoom room;
  room.id = std::string(compute.id);
  room.name = std::string(compute.name);
  room.description = std::string(compute.name);
  room.governance_protocol.emplace().policy.set_AffectedDataOwnersApprovePolicy();
  return room;
}

::data_room::DataRoom RoomBuilder::finish() {
  if (stream_) throw error::Defect("a room builder that streams its elements has no data room to finish");
  check_roles();
  for_each_participant_group(*this, !model_quality_permissions.empty(),
                             [&](std::string_view prefix, const std::vector<std::string>& emails, std::size_t role) {
    // The last participant of a role takes the list itself.
    for (std::size_t i = 0; i < emails.size(); ++i) {
      const std::string& email = emails[i];
      ::data_room::ConfigurationElement& element = elements.emplace_back();
      element.id = std::string(prefix) + email;
      ::data_room::UserPermission& user = element.element.set_UserPermission();
      user.email = email;
      if (i + 1 < emails.size())
        user.permissions = permissions[role];
      else
        user.permissions = std::move(permissions[role]);
      user.authentication_method_id = "authentication_method";
    }
  });
  ::data_room::DataRoom room = header();
  room.initial_configuration.emplace().elements = std::move(elements);
  return room;
}

room_encoding::EncodedRoom RoomBuilder::finish_encoded() {
  if (!stream_) throw error::Defect("finish_encoded wants a room builder that streams its elements");
  check_roles();
  const auto& permission_bytes = granted_bytes.roles;
  for_each_participant_group(*this, !permission_bytes[5].empty(),
                             [&](std::string_view prefix, const std::vector<std::string>& emails, std::size_t role) {
    std::string id(prefix);
    for (const std::string& email : emails) {
      id.resize(prefix.size());
      id += email;
      stream_->add_user_permission(elements, id, email, permission_bytes[role], "authentication_method");
    }
  });
  room_encoding::EncodedRoom room = std::move(*stream_).finish(header());
  // Done with the stream first, so that the room's buffer goes back to the
  // thread for its next room once the room is written out.
  stream_.reset();
  return room;
}

std::string RoomBuilder::finish_serialized() {
  if (stream_) return finish_encoded().to_string();
  check_roles();
  const auto& permission_bytes = granted_bytes.roles;
  std::vector<room_encoding::Participant> participants;
  for_each_participant_group(*this, !permission_bytes[5].empty(),
                             [&](std::string_view prefix, const std::vector<std::string>& emails, std::size_t role) {
    for (const std::string& email : emails)
      participants.push_back({std::string(prefix) + email, email, permission_bytes[role]});
  });
  ::data_room::DataRoomConfiguration graph;
  graph.elements = std::move(elements);
  return room_encoding::write_room(header(), graph, participants);
}

}  // namespace kvl::media::compile
