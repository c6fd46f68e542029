// The traits of every compute version: everything in which their rooms
// differ. A field a version leaves out keeps its default (traits.hpp).
#include <cstdint>
#include <string_view>
#include <vector>

#include "kvl/ab_media/compiler/version.hpp"
#include "kvl/validation/v10/validation.hpp"
#include "kvl/validation/v11/validation.hpp"
#include "kvl/validation/v12/validation.hpp"
#include "kvl/validation/v7/validation.hpp"
#include "kvl/validation/v8/validation.hpp"
#include "kvl/validation/v9/validation.hpp"

namespace kvl::ab_media {
namespace {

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
// v7); twelve feature candidates; an absent "enableAdvertiserAudienceDownload"
// turns the download on; the audiences ingestion report goes to the table's
// owner. Versions 0 and 1 differ only in their resources (package release
// and retrieval scripts).
constexpr compiler::VersionTraits without_environment(std::string_view tag, std::string_view resources) {
  return {
      .tag = tag,
      .resources = resources,
      .add_nodes_for_validation = &add_audiences_validation,
      .feature_candidates = 12,
      .advertiser_audience_download_by_default = true,
      .python_environment = false,
      .ingestion_report_grant = compiler::IngestionReportGrant::Owner,
  };
}

}  // namespace

const compiler::VersionTraits v0::kTraits = without_environment("v0", "ab_media/v0/");
const compiler::VersionTraits v1::kTraits = without_environment("v1", "ab_media/v1/");

// Validation v8, with one validation environment per dataset; fourteen
// feature candidates; the data partner is granted the audiences ingestion
// report.
const compiler::VersionTraits v2::kTraits{
    .tag = "v2",
    .resources = "ab_media/v2/",
    .add_nodes_for_validation = &validation::v8::add_nodes_for_validation,
    .feature_candidates = 14,
    .ingestion_report_grant = compiler::IngestionReportGrant::DataPartner,
    .validation_env_per_dataset = true,
};

// Validation v9; fifteen feature candidates; the data partner is granted
// the audiences ingestion report.
const compiler::VersionTraits v3::kTraits{
    .tag = "v3",
    .resources = "ab_media/v3/",
    .add_nodes_for_validation = &validation::v9::add_nodes_for_validation,
    .feature_candidates = 15,
    .ingestion_report_grant = compiler::IngestionReportGrant::DataPartner,
};

// Validation v9; the creation features stop before
// "FIXED_VALIDATION_DROP_DUPLICATES_BUG_PANDAS", and an absent
// "enableAdvertiserAudienceDownload" turns the download on.
const compiler::VersionTraits v4::kTraits{
    .tag = "v4",
    .resources = "ab_media/v4/",
    .add_nodes_for_validation = &validation::v9::add_nodes_for_validation,
    .feature_candidates = 15,
    .advertiser_audience_download_by_default = true,
};

// Validation v10, whose pipelines drop duplicate rows correctly.
const compiler::VersionTraits v5::kTraits{
    .tag = "v5",
    .resources = "ab_media/v5/",
    .add_nodes_for_validation = &validation::v10::add_nodes_for_validation,
};

const compiler::VersionTraits v6::kTraits{
    .tag = "v6",
    .resources = "ab_media/v6/",
    .add_nodes_for_validation = &validation::v11::add_nodes_for_validation,
};

// Its scripts open their Spark session without naming the files they read.
const compiler::VersionTraits v7::kTraits{
    .tag = "v7",
    .resources = "ab_media/v7/",
    .add_nodes_for_validation = &validation::v12::add_nodes_for_validation,
};

}  // namespace kvl::ab_media
