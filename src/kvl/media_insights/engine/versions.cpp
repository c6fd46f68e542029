// The traits of the media insights compute versions 0 to 5, the one place
// where they differ (the table in README.md). A field a row leaves out is
// what the newest version does (traits.hpp).
#include <iterator>
#include <string_view>

#include "kvl/media_insights/engine/traits.hpp"
#include "kvl/media_insights/data_room/vud.hpp"

namespace kvl::media_insights::engine {
namespace {

// Versions 0 to 3: neither the batched training nor the fixed seed-size
// feature, the memory settings, the audiences validated to CSV.
constexpr VersionTraits before_batched_training(std::string_view resources) {
  return {.resources = resources,
          .batched_xgb_training_and_updated_privacy_policy = false,
          .fixed_seed_audience_size_filter_bug = false,
          .memory_settings = true,
          .audiences_validation = AudiencesValidation::V2};
}

// Versions 0 to 2 lack, besides: the extended quality statistics, exclusion
// targeting, the evaluation scoring node and the model-quality account.
constexpr VersionTraits before_exclusion_targeting(std::string_view resources) {
  VersionTraits t = before_batched_training(resources);
  t.extended_lal_quality_stats_feature = false;
  t.exclusion_targeting = false;
  t.model_evaluation_scoring_node = false;
  t.model_quality_account = false;
  return t;
}

// Versions 0 and 1 lack, besides: the data partner role and the
// advertiser's download, with the older grant table.
constexpr VersionTraits before_data_partners(std::string_view resources) {
  VersionTraits t = before_exclusion_targeting(resources);
  t.data_partner_role = false;
  t.advertiser_audience_download = false;
  t.grants = GrantTable::V0;
  return t;
}

constexpr VersionTraits version_0() {
  // Neither the seed-audience exclusion feature nor the hidden-values key.
  VersionTraits t = before_data_partners("media_insights/v0/");
  t.exclude_seed_audience_feature = false;
  t.hide_absolute_values = false;
  return t;
}

// Where each version's fixed parts are made, one slot per version.
FixedSlot kFixed[data_room::Versions::count];

constexpr VersionTraits with_slot(VersionTraits traits, FixedSlot* slot) {
  traits.fixed = slot;
  return traits;
}

constexpr VersionTraits kTraits[] = {
    with_slot(version_0(), &kFixed[0]),
    with_slot(before_data_partners("media_insights/v1/"), &kFixed[1]),
    with_slot(before_exclusion_targeting("media_insights/v2/"), &kFixed[2]),
    with_slot(before_batched_training("media_insights/v3/"), &kFixed[3]),
    // The seed-size filter not yet fixed.
    {.resources = "media_insights/v4/", .fixed_seed_audience_size_filter_bug = false, .fixed = &kFixed[4]},
    {.resources = "media_insights/v5/", .fixed = &kFixed[5]},
};
static_assert(std::size(kTraits) == data_room::Versions::count, "one row per compute version");
static_assert(media::rows_have_their_own_slots(kTraits, kFixed), "each version keeps its fixed parts in its own slot");

}  // namespace

const VersionTraits& version_traits(unsigned version) {
  return media::version_row(kTraits, version, "media insights compiler");
}

}  // namespace kvl::media_insights::engine
