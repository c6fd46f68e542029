// What distinguishes the media insights compilers of compute versions 3, 4
// and 5. Everything else of their creation and compile is one implementation;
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

struct VersionTraits {
  std::uint32_t version;           // 3, 4 or 5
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
};

// The traits of compute version 3, 4 or 5.
const VersionTraits& traits(std::uint32_t version);

}  // namespace kvl::media_insights::compiler
