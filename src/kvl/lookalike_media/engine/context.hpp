// The compile context of lookalike rooms, the compute versions 0 to 3 and
// the flat rooms "v0" to "v2" alike (its base is the room builder
// media::compile::RoomBuilder): the version's traits and fixed parts, the
// room's feature tests, and the node builders of the graph.
//
// A compilation is one short-lived `LookalikeCompiler`: `add_compute_nodes`
// appends every element except the user permissions, in a fixed order, and
// grants the four roles (advertiser, publisher, observer, agency) their
// permissions; the room builder's finish then checks the roles and appends
// one user-permission element per user.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kvl/lookalike_media/engine/fixed.hpp"
#include "kvl/lookalike_media/engine/traits.hpp"
#include "kvl/media/compile/room_builder.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/room_encoding/room_encoding.hpp"
#include "kvl/validation/element_index.hpp"

namespace kvl::lookalike_media::engine {

using media::compile::ComputeView;
using Features = std::vector<std::string>;

class LookalikeCompiler : public media::compile::RoomBuilder {
 public:
  LookalikeCompiler(const VersionTraits& traits, const ComputeView& compute, const Features& features);

  // --- the room's switches (whole, case-sensitive entries of its features;
  // debug mode and model evaluation only in the versions that follow them) ---
  bool enable_audit_log_retrieval() const { return audit_log_; }
  bool enable_model_performance_evaluation() const { return model_evaluation_; }
  bool enable_dev_computations() const { return dev_computations_; }
  bool enable_debug_mode() const { return debug_mode_; }
  bool enable_rate_limiting_on_publish_dataset() const { return has("ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET"); }

  // The whole graph with its grants; throws kvl::error::CompileError.
  void add_compute_nodes();

  // --- node builders, in element order ---
  void add_datasets();
  void add_ingestions();
  void add_configuration_file();
  // The version's computations, each after its script node (and
  // "requested_audience.json" before "get_lookalike_audience").
  void add_computations();
  void add_model_quality_report();
  void add_debug_nodes();
  void add_grants();

  const VersionTraits& traits;
  const FixedParts& fixed;

 private:
  void add_step(const FixedStep& step);

  validation::ElementIndex validation_index_;
  bool audit_log_ = false;
  bool model_evaluation_ = false;
  bool dev_computations_ = false;
  bool debug_mode_ = false;
};

// Compiles a room of the traits' version into its data room. Throws
// kvl::error::CompileError.
::data_room::DataRoom compile(const VersionTraits& traits, const ComputeView& compute, const Features& features);

// The room of compile(), encoded length-delimited: the elements written
// through the room writer's element stream as they are made, each fixed
// part copied whole, and the room written out where its holder wants it.
// Throws kvl::error::CompileError.
room_encoding::EncodedRoom compile_serialized(const VersionTraits& traits, const ComputeView& compute,
                                              const Features& features);

}  // namespace kvl::lookalike_media::engine
