// The traits of every compute version: everything in which their rooms
// differ. A field a version leaves out keeps its default (traits.hpp).
#include <cstdint>
#include <iterator>
#include <string_view>
#include <vector>

#include "kvl/ab_media/engine/traits.hpp"
#include "kvl/ab_media/data_room/vud.hpp"
#include "kvl/validation/v10/validation.hpp"
#include "kvl/validation/v11/validation.hpp"
#include "kvl/validation/v12/validation.hpp"
#include "kvl/validation/v7/validation.hpp"
#include "kvl/validation/v8/validation.hpp"
#include "kvl/validation/v9/validation.hpp"

namespace kvl::ab_media::engine {
namespace {

// Where each version's fixed parts are made, one slot per version.
FixedSlot kFixed[data_room::Versions::count];

// The audiences pipeline of versions 0 and 1: validation v7, which has no
// switch for dropping invalid rows.
void add_audiences_validation(room_encoding::ElementSink elements, validation::ElementIndex& index,
                              std::string_view input_node_id, std::string_view node_id,
                              const validation_config::ValidationConfig& validation_config,
                              std::string_view driver_id, std::uint32_t driver_protocol, std::string_view python_id,
                              std::uint32_t python_protocol, bool should_write_parquet, bool force_spark_validation,
                              bool /*should_drop_invalid_rows*/) {
  validation::v7::add_nodes_for_validation(elements, index, node_id, input_node_id, validation_config, driver_id,
                                           driver_protocol, python_id, python_protocol, should_write_parquet,
                                           force_spark_validation);
}

// No Python environment, only the advertiser's table validated (validation
// v7, no rule on its rows); twelve feature candidates; an absent "enableAdvertiserAudienceDownload"
// turns the download on; the audiences ingestion report goes to the table's
// owner. Versions 0 and 1 differ only in their resources (package release
// and retrieval scripts).
constexpr VersionTraits without_environment(std::string_view resources, FixedSlot* fixed) {
  return {
      .resources = resources,
      .add_nodes_for_validation = &add_audiences_validation,
      .feature_candidates = 12,
      .advertiser_audience_download_by_default = true,
      .python_environment = false,
      .unique_audience_rows = false,
      .ingestion_report_grant = IngestionReportGrant::Owner,
      .fixed = fixed,
  };
}

constexpr VersionTraits kTraits[] = {
    without_environment("ab_media/v0/", &kFixed[0]),
    without_environment("ab_media/v1/", &kFixed[1]),
    // Validation v8, with one validation environment per dataset; fourteen
    // feature candidates; the data partner is granted the audiences ingestion
    // report.
    {
        .resources = "ab_media/v2/",
        .add_nodes_for_validation = &validation::v8::add_nodes_for_validation,
        .feature_candidates = 14,
        .ingestion_report_grant = IngestionReportGrant::DataPartner,
        .validation_env_per_dataset = true,
        .fixed = &kFixed[2],
    },
    // Validation v9; fifteen feature candidates; the data partner is granted
    // the audiences ingestion report.
    {
        .resources = "ab_media/v3/",
        .add_nodes_for_validation = &validation::v9::add_nodes_for_validation,
        .feature_candidates = 15,
        .ingestion_report_grant = IngestionReportGrant::DataPartner,
        .fixed = &kFixed[3],
    },
    // Validation v9; the creation features stop before
    // "FIXED_VALIDATION_DROP_DUPLICATES_BUG_PANDAS", and an absent
    // "enableAdvertiserAudienceDownload" turns the download on.
    {
        .resources = "ab_media/v4/",
        .add_nodes_for_validation = &validation::v9::add_nodes_for_validation,
        .feature_candidates = 15,
        .advertiser_audience_download_by_default = true,
        .fixed = &kFixed[4],
    },
    // Validation v10, whose pipelines drop duplicate rows correctly.
    {.resources = "ab_media/v5/", .add_nodes_for_validation = &validation::v10::add_nodes_for_validation,
     .fixed = &kFixed[5]},
    {.resources = "ab_media/v6/", .add_nodes_for_validation = &validation::v11::add_nodes_for_validation,
     .fixed = &kFixed[6]},
    // Its scripts open their Spark session without naming the files they read.
    {.resources = "ab_media/v7/", .add_nodes_for_validation = &validation::v12::add_nodes_for_validation,
     .fixed = &kFixed[7]},
};
static_assert(std::size(kTraits) == data_room::Versions::count, "one row per compute version");
static_assert(media::rows_have_their_own_slots(kTraits, kFixed), "each version keeps its fixed parts in its own slot");

}  // namespace

const VersionTraits& version_traits(unsigned version) {
  return media::version_row(kTraits, version, "audience builder compiler");
}

}  // namespace kvl::ab_media::engine
