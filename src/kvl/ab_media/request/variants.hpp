// What each audience builder request becomes: one row per request variant,
// in the variants' order (row i is alternative i of AbMediaRequest). The
// request compiler builds the driver request of the row's kind, addressing
// its leaf or compute node; the response decompiler expects the answer of
// that kind and names the same compute node.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "kvl/ab_media/request/request.hpp"

namespace kvl::ab_media::request {

enum class Kind : std::uint8_t {
  PublishRoom,                // create data room
  RetrieveRoom,               // retrieve data room
  PublishDataset,             // publish a dataset to the row's leaf
  WithdrawDataset,            // withdraw the dataset of the row's leaf
  RetrievePublishedDatasets,  // list the published datasets
  Compute,                    // execute the row's compute node
};

// How a compute row's name gives the node id.
enum class NodeName : std::uint8_t {
  AsIs,               // the name is the node id
  ValidationReport,   // the validation report of the dataset leaf named
  EnvironmentReport,  // the environment report of the Python environment named
};

struct VariantInfo {
  const char* tag;
  Kind kind;
  const char* name = "";  // the leaf id of a dataset row, the node name of a compute row
  NodeName node_name = NodeName::AsIs;
};

inline constexpr std::array<VariantInfo, AbMediaRequest::kCount> kVariants{{
    {"publishDataRoom", Kind::PublishRoom, ""},
    {"retrieveDataRoom", Kind::RetrieveRoom, ""},
    {"publishAudiencesDataset", Kind::PublishDataset, "audiences"},
    {"unpublishAudiencesDataset", Kind::WithdrawDataset, "audiences"},
    {"publishMatchingDataset", Kind::PublishDataset, "matching"},
    {"unpublishMatchingDataset", Kind::WithdrawDataset, "matching"},
    {"publishDemographicsDataset", Kind::PublishDataset, "demographics"},
    {"unpublishDemographicsDataset", Kind::WithdrawDataset, "demographics"},
    {"publishSegmentsDataset", Kind::PublishDataset, "segments"},
    {"unpublishSegmentsDataset", Kind::WithdrawDataset, "segments"},
    {"publishEmbeddingsDataset", Kind::PublishDataset, "embeddings"},
    {"unpublishEmbeddingsDataset", Kind::WithdrawDataset, "embeddings"},
    {"publishAudiencesJson", Kind::PublishDataset, "audiences.json"},
    {"unpublishAudiencesJson", Kind::WithdrawDataset, "audiences.json"},
    {"retrievePublishedDatasets", Kind::RetrievePublishedDatasets, ""},
    {"computeInsights", Kind::Compute, "compute_insights"},
    {"getMatchingValidationReport", Kind::Compute, "matching", NodeName::ValidationReport},
    {"getSegmentsValidationReport", Kind::Compute, "segments", NodeName::ValidationReport},
    {"getDemographicsValidationReport", Kind::Compute, "demographics", NodeName::ValidationReport},
    {"getAudiencesValidationReport", Kind::Compute, "audiences", NodeName::ValidationReport},
    {"getLookalikeAudienceStatistics", Kind::Compute, "get_lookalike_audience_statistics_id"},
    {"computeOverlapStatistics", Kind::Compute, "compute_overlap_statistics"},
    {"getAudienceUserListForPublisher", Kind::Compute, "get_audience_user_list_for_publisher"},
    {"getAudienceUserListForAdvertiser", Kind::Compute, "get_audience_user_list_for_advertiser"},
    {"getAudienceUserListForPublisherLal", Kind::Compute, "get_audience_user_list_for_publisher_lal"},
    {"getAudienceUserListForAdvertiserLal", Kind::Compute, "get_audience_user_list_for_advertiser_lal"},
    {"getAudiencesForPublisher", Kind::Compute, "get_audiences_for_publisher"},
    {"getAudiencesForAdvertiser", Kind::Compute, "get_audiences_for_advertiser"},
    {"ingestAudiencesReport", Kind::Compute, "ingest_audiences_report"},
    {"retrieveModelQualityReport", Kind::Compute, "retrieve_model_quality_report"},
    {"runCreateAudienceUserList", Kind::Compute, "run_create_audience_user_list"},
    {"runCreateAudienceUserListLal", Kind::Compute, "run_create_audience_user_list_lal"},
    {"estimateAudienceSizeForAdvertiser", Kind::Compute, "estimate_audience_size_for_advertiser"},
    {"estimateAudienceSizeForPublisher", Kind::Compute, "estimate_audience_size_for_publisher"},
    {"estimateAudienceSizeForAdvertiserLal", Kind::Compute, "estimate_audience_size_for_advertiser_lal"},
    {"estimateAudienceSizeForPublisherLal", Kind::Compute, "estimate_audience_size_for_publisher_lal"},
    {"getDataAttributes", Kind::Compute, "get_data_attributes"},
    {"pythonEnvReport", Kind::Compute, "zv_media_vud_python", NodeName::EnvironmentReport},
}};

inline const VariantInfo& variant_info(const AbMediaRequest& request) { return kVariants[request.index()]; }

// The id of the compute node a compute row runs.
std::string compute_node_id(const VariantInfo& info);

}  // namespace kvl::ab_media::request
