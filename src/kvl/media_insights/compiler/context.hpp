// The compile context of media insights rooms of compute versions 3 to 5:
// the element list under construction, one permission list per role group,
// the container ids added so far, and read-only views of what is compiled.
//
// The three versions share this type (its base is the room builder
// media::compile::RoomBuilder); the version's traits select its resources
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
#include "kvl/media/compile/room_builder.hpp"
#include "kvl/media/records/enclave_specification.hpp"
#include "kvl/media/records/model_evaluation.hpp"
#include "kvl/media_insights/compiler/traits.hpp"
#include "kvl/proto/compute_container.pb.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/room_encoding/room_encoding.hpp"
#include "kvl/validation/element_index.hpp"

namespace kvl::media_insights::compiler {

using media::compile::ComputeView;
using media::compile::ContainerNode;
using media::compile::Grant;
using media::compile::mount;
using media::compile::MODEL_QUALITY_EMAIL;
using media::compile::Roles;
namespace P = media::compile::P;

class MediaInsightsCompiler : public media::compile::RoomBuilder {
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

  // --- node builders ---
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

 private:
  void add_script_container(std::string name, std::vector<compute_container::MountPoint> mounts,
                            bool memory_settings = false, std::string script_mount = "run.py");
  void add_configuration_file();
  void add_audiences_validation();
  void add_debug_nodes();
  void add_grants();
  void add_grants_v0();
  // Exclusion targeting: the version has it and the room switches it on.
  bool exclusion_targeting() const;
  kvl::validation::ElementIndex validation_index_;
};

// Compiles a compute of the traits' version into its data room. Throws
// kvl::error::CompileError.
::data_room::DataRoom compile(const VersionTraits& traits, const ComputeView& compute,
                            const std::vector<std::string>& features);

// The room of compile(), encoded length-delimited, written without building
// the participants' elements as messages. Throws kvl::error::CompileError.
std::string compile_serialized(const VersionTraits& traits, const ComputeView& compute,
                               const std::vector<std::string>& features);

}  // namespace kvl::media_insights::compiler
