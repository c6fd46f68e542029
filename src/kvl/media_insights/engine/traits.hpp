// What distinguishes the media insights compilers of the compute versions.
// Everything else of their creation and compile is one implementation; each
// version's differences are one row of the table in versions.cpp.
#pragma once

#include <cstdint>
#include <string_view>

#include "kvl/room_encoding/fixed_slot.hpp"

namespace kvl::media_insights::engine {

// Which validation building block validates the advertiser's audiences.
enum class AudiencesValidation : std::uint8_t {
  V2,  // CSV output, no log node
  V6,  // Parquet output, with a log node
};

// Which permission table the graph grants (graph.cpp).
enum class GrantTable : std::uint8_t {
  V0,  // versions 0 and 1: four roles; model-quality report open to all of them
  V3,  // versions 2 to 5: data partner (and model-quality account, see below)
};

struct FixedParts;

// Where the steps of a version's graph that are made once (fixed.cpp) are
// kept, made on the version's first compile.
using FixedSlot = room_encoding::FixedSlot<FixedParts>;

// What a compute version does differently; the defaults are what the newest
// version does, so that a version's row names only where it differs.
struct VersionTraits {
  // Prefix of the version's resources: its archive is `resources + "zv_media_vud"`,
  // the script of node N is `resources + N`.
  std::string_view resources;
  // Feature names that creation always sets, in addition to the switches of
  // the payload, by position in the full candidate list (see create.cpp):
  // "ENABLE_BATCHED_XGB_TRAINING", "ENABLE_UPDATED_INSIGHTS_PRIVACY_POLICY";
  // "FIXED_SEED_AUDIENCE_SIZE_FILTER_BUG"; "ENABLE_EXCLUDE_SEED_AUDIENCE";
  // "ENABLE_EXTENDED_LAL_QUALITY_STATS".
  bool batched_xgb_training_and_updated_privacy_policy = true;
  bool fixed_seed_audience_size_filter_bug = true;
  bool exclude_seed_audience_feature = true;
  bool extended_lal_quality_stats_feature = true;
  // Whether the ingestion containers, "ingest_matching" and the graph's five
  // base-analysis containers ask for the fixed memory settings.
  bool memory_settings = false;
  AudiencesValidation audiences_validation = AudiencesValidation::V6;
  // The configuration file's key "hideAbsoluteValuesFromInsights".
  bool hide_absolute_values = true;
  // Exclusion targeting: the feature, the configuration file's key
  // "enableExclusionTargeting" and the activation group's layout with the
  // "ingest_matching" mounts; without it the activation group mounts
  // "overlap_basic" before "score_users" and never "ingest_matching".
  bool exclusion_targeting = true;
  // The data partner role (feature "ENABLE_DATA_PARTNER") and the
  // advertiser's audience download ("ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD").
  bool data_partner_role = true;
  bool advertiser_audience_download = true;
  // The node "score_users_for_model_evaluation", which the model-quality
  // report reads; without it the report reads "score_users".
  bool model_evaluation_scoring_node = true;
  // The model-quality report goes to the platform's model-quality account;
  // without it, to the room's roles (version 2).
  bool model_quality_account = true;
  GrantTable grants = GrantTable::V3;
  FixedSlot* fixed = nullptr;  // one slot per version (versions.cpp)
};

// The traits of compute version 0 to 5 (versions.cpp).
const VersionTraits& version_traits(unsigned version);

}  // namespace kvl::media_insights::engine
