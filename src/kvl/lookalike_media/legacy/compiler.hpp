// The compiler of the flat legacy lookalike rooms "v0", "v1" and "v2".
//
// All three versions compile in one pass through one implementation: the
// context is made, `add_compute_nodes` appends the attestation elements, the
// node graph, the grants and the authentication element, and the entry
// checks the users and appends one user element per user. What differs
// between the versions (the worker package, the scripts, how the audiences
// are ingested, which computations read what, three grants) is one
// `LegacyTraits` row per version, in compiler.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kvl/lookalike_media/legacy/rooms.hpp"
#include "kvl/lookalike_media/v3/compute/engine/compiler.hpp"
#include "kvl/proto/compute_container.pb.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/validation/element_index.hpp"

namespace kvl::lookalike_media::legacy {

// Roles, in the order of the role flags of a grant and of the user elements.
enum Role : std::size_t { kAdvertiser = 0, kPublisher = 1, kObserver = 2, kAgency = 3 };
inline constexpr std::size_t kRoles = 4;

// A permission and the roles that receive it.
struct Grant {
  data_room::Permission permission;
  std::array<bool, kRoles> roles{};
};

// One computation container of the graph, as the compute engine describes
// it: its name, the nodes it mounts after its script, whether it also
// mounts the worker package, and whether it runs with the worker's default
// resources (`lightweight`).
using Computation = v3::compute::engine::Computation;

struct LegacyTraits {
  // The resources of the version: "<resource_prefix><script node id>" and
  // "<resource_prefix>zv_media_vud" (resources/lookalike_media/manifest.txt).
  std::string_view resource_prefix;
  // The name under which the containers mount the package archive.
  std::string_view package_mount;
  // Version 2 ingests the audiences on their own ("ingest_audiences",
  // "ingest_matching", "ingest_audiences_report"); versions 0 and 1 ingest
  // them with the matching ("ingest_matching_info").
  bool separate_audience_ingestion;
  // Versions 0 and 1 refuse a repeated (matching id, audience type) row.
  bool unique_audience_rows;
  // Version 1 on: every role may execute "compute_audience_sizes", and the
  // agency may upload "activated_audiences.json".
  bool audience_sizes_for_all;
  bool agency_uploads_activated_audiences;
  // The computations this version mounts otherwise than compute version 0
  // of the "v3" rooms, whose graph is version 2's, by name.
  std::span<const Computation> computation_overrides;
};

template <int Version>
const LegacyTraits& legacy_traits();

template <int Version>
class LegacyCompiler {
 public:
  explicit LegacyCompiler(const LegacyRoom<Version>& room);

  std::string driver_attestation_id;
  std::string python_attestation_id;
  std::vector<data_room::ConfigurationElement> elements;
  std::array<std::vector<data_room::Permission>, kRoles> role_permissions;
  const LegacyRoom<Version>& room;
  std::uint32_t driver_worker_protocol = 0;
  std::uint32_t python_worker_protocol = 0;

  // The whole graph with its grants; throws kvl::error::CompileError.
  void add_compute_nodes();
  // Appends each grant's permission to the list of every role it names.
  void add_permissions(std::vector<Grant> grants);

  void add_ingestion_node(std::string_view name, std::string_view dataset, bool validated);
  void add_matching_info_ingestion();
  void add_ingest_matching_node();
  void add_report_node();

 private:
  void append_static(std::string name, std::string_view content);
  void append_leaf(std::string name, bool required);
  // A container of the Python enclave that runs `script_path` with "python3".
  void append_container(std::string name, std::string_view script_path,
                        std::vector<compute_container::MountPoint> mounts, std::vector<std::string> dependencies,
                        bool default_resources);
  void add_grants();

  kvl::validation::ElementIndex validation_index_;
};

// Throws kvl::error::CompileError.
template <int Version>
data_room::DataRoom compile_room(const LegacyRoom<Version>& room);

}  // namespace kvl::lookalike_media::legacy

namespace kvl::lookalike_media::v0 {
using LookalikeMediaDataRoomCompilerV0 = legacy::LegacyCompiler<0>;
inline data_room::DataRoom compile_lookalike_media_data_room_v0(const LookalikeMediaDataRoomV0& room) {
  return legacy::compile_room<0>(room);
}
}  // namespace kvl::lookalike_media::v0
namespace kvl::lookalike_media::v1 {
using LookalikeMediaDataRoomCompilerV1 = legacy::LegacyCompiler<1>;
inline data_room::DataRoom compile_lookalike_media_data_room_v1(const LookalikeMediaDataRoomV1& room) {
  return legacy::compile_room<1>(room);
}
}  // namespace kvl::lookalike_media::v1
namespace kvl::lookalike_media::v2 {
using LookalikeMediaDataRoomCompilerV2 = legacy::LegacyCompiler<2>;
inline data_room::DataRoom compile_lookalike_media_data_room_v2(const LookalikeMediaDataRoomV2& room) {
  return legacy::compile_room<2>(room);
}
}  // namespace kvl::lookalike_media::v2
