// What distinguishes the lookalike compilers of the compute versions 0 to 3
// and of the flat rooms "v0" to "v2": one row of these traits each (the
// computes' in versions.cpp, the flat rooms' in legacy/compiler.cpp).
// Every version emits the same kind of node graph: attestation elements,
// the dataset leaves with the audiences' validation, ingestion, the worker
// package and a room configuration file, script-driven computations, debug
// nodes, grants and the authentication method; everything else of it is one
// implementation (builders.cpp, graph.cpp).
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "kvl/media/compile/room_builder.hpp"
#include "kvl/room_encoding/fixed_slot.hpp"

namespace kvl::lookalike_media::engine {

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

struct FixedParts;

// Where the parts of a version's rooms that are the same in every room of
// the version (fixed.hpp) are made, once per process.
using FixedSlot = room_encoding::FixedSlot<FixedParts>;

struct VersionTraits {
  // The version's own texts, "<resources><script node id>" where the
  // manifest lists one (the others are the shared
  // "lookalike_media/compute/<script node id>"), and its package archive,
  // "<resources>zv_media_vud".
  std::string_view resources;
  // The path the containers mount the package archive under.
  std::string_view package_mount;
  // Compute version 1 on: the static node "lm_vud_config.json" written from
  // the compute and mounted by every script container; the others place
  // "{}" as "media_data_room_config.json", which no container mounts.
  bool room_configuration;
  // Compute version 1 on: "ENABLE_DEBUG_MODE" keeps the containers' logs and
  // adds the log and timer-report nodes, "ENABLE_MODEL_PERFORMANCE_EVALUATION"
  // the model-quality report; the others follow neither.
  bool debug_and_evaluation;
  // Compute versions 0 and 1 rate limit "activated_audiences.json" like the
  // other leaves.
  bool rate_limited_activated_audiences;
  // The computations in element order.
  std::span<const Computation> computations;
  FixedSlot* fixed;

  // --- creation (compute versions) ---
  // Compute version 1 on: the optional requirement "MULTIPLE_MATCHING_ID".
  bool multiple_matching_ids = true;
  // Compute version 3: the feature "NOISY_OUTPUTS".
  bool noisy_outputs = false;

  // --- what the flat rooms do otherwise (the computes keep the defaults) ---
  // The leaves follow "ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET".
  bool rate_limited_leaves = true;
  // The audiences are ingested on their own ("ingest_audiences",
  // "ingest_matching", "ingest_audiences_report"); the flat rooms "v0" and
  // "v1" ingest them with the matching ("ingest_matching_info").
  bool separate_audience_ingestion = true;
  // The flat rooms "v0" and "v1" refuse a repeated (matching id, audience
  // type) row.
  bool unique_audience_rows = false;
  // Every role may execute "compute_audience_sizes", and the agency may
  // upload "activated_audiences.json" (all but the flat room "v0").
  bool audience_sizes_for_all = true;
  bool agency_uploads_activated_audiences = true;
  // Which e-mail the multiple-roles check names: the computes' the first met
  // in the smaller role's hash set, the flat rooms' the first in its list.
  media::compile::SharedEmail shared_email = media::compile::SharedEmail::SetOrder;
};

// The traits of compute version 0 to 3.
const VersionTraits& version_traits(unsigned version);

}  // namespace kvl::lookalike_media::engine
