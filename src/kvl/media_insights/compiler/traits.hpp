// What distinguishes the media insights compilers of compute versions 1 to
// 5. Everything else of their creation and compile is one implementation;
// each version's differences are one row of the table in traits.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kvl::media_insights::compiler {

// Which validation building block validates the advertiser's audiences.
enum class AudiencesValidation : std::uint8_t {
  V2,  // CSV output, no log node
  V6,  // Parquet output, with a log node
};

// The order and the role groups of the grants that every room gets.
enum class GrantOrder : std::uint8_t {
  // One base list that holds the development right (publisher only) and the
  // grants on the advertiser's audiences dataset; the audience grants in
  // their first order.
  V1,
  // The base list, then the development right and the audiences-dataset
  // grants each in a list of its own (to the data partner when the room
  // has one).
  V2,
};

struct VersionTraits {
  std::uint32_t version;           // 1 to 5
  std::string_view compute_tag;    // "v3", "v4", "v5"
  // Prefix of the version's resources: its archive is `resources + "zv_media_vud"`,
  // the script of node N is `resources + N`.
  std::string_view resources;
  // Feature names that creation always sets, in addition to the switches of
  // the payload, by position in the full candidate list (see create.cpp).
  bool batched_xgb_training_and_updated_privacy_policy;  // "ENABLE_BATCHED_XGB_TRAINING", "ENABLE_UPDATED_INSIGHTS_PRIVACY_POLICY"
  bool fixed_seed_audience_size_filter_bug;              // "FIXED_SEED_AUDIENCE_SIZE_FILTER_BUG"
  // Whether the ingestion containers, "ingest_matching" and the graph's five
  // base-analysis containers ask for the fixed memory settings.
  bool memory_settings;
  AudiencesValidation audiences_validation;
  // The data partner role and its users' permission elements (from version 2).
  bool data_partner_role;
  // The node "get_audience_user_list_for_advertiser" (from version 2).
  bool advertiser_audience_download;
  // Exclusion targeting (from version 3): the feature, the key
  // "enableExclusionTargeting" of the configuration file, and the mounts of
  // the matching table in the audience nodes that serve it.
  bool exclusion_targeting;
  // From version 3: creation sets "ENABLE_EXTENDED_LAL_QUALITY_STATS", and
  // the model-quality report reads the node "score_users_for_model_evaluation"
  // and goes to the platform's model-quality account (before, it goes to the
  // room's roles and reads "score_users").
  bool extended_lal_quality_stats;
  GrantOrder grant_order;
};

// The traits of compute version 1 to 5.
const VersionTraits& traits(std::uint32_t version);

}  // namespace kvl::media_insights::compiler
