// The parts of a lookalike version's rooms that are the same in every room
// of the version: the script nodes with their texts, the containers with
// their mounts and commands, the validation pipeline of the audiences, the
// debug nodes and the grants. They depend on
// the version's traits alone (and a container on whether it keeps its
// logs), so each is made and encoded once per process, when the version is
// first compiled; a compile then adds them whole, with the room's own
// enclave ids and protocols (media::compile::RoomBuilder).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "kvl/lookalike_media/engine/traits.hpp"
#include "kvl/media/compile/room_builder.hpp"
#include "kvl/proto/blob.hpp"

namespace kvl::lookalike_media::engine {

using media::compile::FixedContainer;
using media::compile::FixedGrants;

// A static node serving one of the version's scripts: its id and its
// worker configuration (lent, one encoding per embedded text).
struct FixedScript {
  std::string node;
  proto::Blob configuration;
};

// A script and the container that runs it, without and with its logs kept.
struct FixedStep {
  FixedScript script;
  std::array<FixedContainer, 2> container;  // by container_logs
};

struct FixedParts {
  // The ingestions, in element order: "ingest_demographics",
  // "ingest_segments", "ingest_embeddings", then "ingest_audiences" and
  // "ingest_matching", or "ingest_matching_info" (traits'
  // separate_audience_ingestion).
  std::vector<FixedStep> ingestions;
  // "ingest_audiences_report" (with the separate audience ingestion).
  FixedContainer report;
  // The worker package "zv_media_vud".
  FixedScript package;
  // One per computation of the traits, in their order.
  std::vector<FixedStep> computations;
  // "retrieve_model_quality_report".
  FixedStep model_quality_report;
  // The log and timer-report nodes of the debugged containers, and then
  // those of the model-quality report.
  std::vector<FixedContainer> debug_nodes;
  std::vector<FixedContainer> model_quality_debug_nodes;

  // The validation pipeline of "audiences" (its configuration the room's).
  media::compile::FixedPart audiences_validation;

  FixedGrants debug_grants;                // on every debug node, for all four roles
  FixedGrants model_quality_debug_grants;  // on the model-quality report's debug nodes
  FixedGrants main_grants;                 // the version's table
  FixedGrants model_quality_grants;        // the model-quality report, for all four roles
  FixedGrants audit_grants;                // "ENABLE_AUDIT_LOG_RETRIEVAL"
  FixedGrants development_grants;          // "ENABLE_DEV_COMPUTATIONS"
};

// The fixed parts of the version whose traits these are, made on the first
// call. Throws what the resources' lookup throws.
const FixedParts& fixed_parts(const VersionTraits& traits);

}  // namespace kvl::lookalike_media::engine
