// What each audience builder request becomes: one row per request variant,
// in the variants' order (row i is alternative i of AbMediaRequest). The
// request reader takes each row's body, the request compiler builds the
// driver request of the row's action, addressing its leaf or compute node,
// and the response decompiler expects the answer of that action and names
// the same compute node.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "kvl/media/requests/variants.hpp"

namespace kvl::ab_media::request {

using Action = media::requests::Action;

// How a compute row's target gives the node id.
enum class NodeName : std::uint8_t {
  AsIs,               // the target is the node id
  ValidationReport,   // the validation report of the dataset leaf named
  EnvironmentReport,  // the environment report of the Python environment named
};

// The audiences a computation is given, as the parameter files
// "generate_audience.json" and "lal_audience.json".
enum class Audiences : std::uint8_t { None, Generate, GenerateAndLookalike };

struct VariantInfo {
  const char* key;
  Action action;
  const char* target = "";  // the leaf id of a dataset row, the node name of a compute row
  NodeName node_name = NodeName::AsIs;
  Audiences audiences = Audiences::None;
};

inline constexpr std::array<VariantInfo, 38> kVariants{{
    {"publishDataRoom", Action::PublishRoom},
    {"retrieveDataRoom", Action::RetrieveRoom},
    {"publishAudiencesDataset", Action::PublishDataset, "audiences"},
    {"unpublishAudiencesDataset", Action::RemoveDataset, "audiences"},
    {"publishMatchingDataset", Action::PublishDataset, "matching"},
    {"unpublishMatchingDataset", Action::RemoveDataset, "matching"},
    {"publishDemographicsDataset", Action::PublishDataset, "demographics"},
    {"unpublishDemographicsDataset", Action::RemoveDataset, "demographics"},
    {"publishSegmentsDataset", Action::PublishDataset, "segments"},
    {"unpublishSegmentsDataset", Action::RemoveDataset, "segments"},
    {"publishEmbeddingsDataset", Action::PublishDataset, "embeddings"},
    {"unpublishEmbeddingsDataset", Action::RemoveDataset, "embeddings"},
    {"publishAudiencesJson", Action::PublishDataset, "audiences.json"},
    {"unpublishAudiencesJson", Action::RemoveDataset, "audiences.json"},
    {"retrievePublishedDatasets", Action::ListDatasets},
    {"computeInsights", Action::Compute, "compute_insights"},
    {"getMatchingValidationReport", Action::Compute, "matching", NodeName::ValidationReport},
    {"getSegmentsValidationReport", Action::Compute, "segments", NodeName::ValidationReport},
    {"getDemographicsValidationReport", Action::Compute, "demographics", NodeName::ValidationReport},
    {"getAudiencesValidationReport", Action::Compute, "audiences", NodeName::ValidationReport},
    {"getLookalikeAudienceStatistics", Action::Compute, "get_lookalike_audience_statistics_id", NodeName::AsIs,
     Audiences::Generate},
    {"computeOverlapStatistics", Action::Compute, "compute_overlap_statistics"},
    {"getAudienceUserListForPublisher", Action::Compute, "get_audience_user_list_for_publisher", NodeName::AsIs,
     Audiences::Generate},
    {"getAudienceUserListForAdvertiser", Action::Compute, "get_audience_user_list_for_advertiser", NodeName::AsIs,
     Audiences::Generate},
    {"getAudienceUserListForPublisherLal", Action::Compute, "get_audience_user_list_for_publisher_lal",
     NodeName::AsIs, Audiences::GenerateAndLookalike},
    {"getAudienceUserListForAdvertiserLal", Action::Compute, "get_audience_user_list_for_advertiser_lal",
     NodeName::AsIs, Audiences::GenerateAndLookalike},
    {"getAudiencesForPublisher", Action::Compute, "get_audiences_for_publisher"},
    {"getAudiencesForAdvertiser", Action::Compute, "get_audiences_for_advertiser"},
    {"ingestAudiencesReport", Action::Compute, "ingest_audiences_report"},
    {"retrieveModelQualityReport", Action::Compute, "retrieve_model_quality_report"},
    {"runCreateAudienceUserList", Action::Compute, "run_create_audience_user_list", NodeName::AsIs,
     Audiences::Generate},
    {"runCreateAudienceUserListLal", Action::Compute, "run_create_audience_user_list_lal", NodeName::AsIs,
     Audiences::GenerateAndLookalike},
    {"estimateAudienceSizeForAdvertiser", Action::Compute, "estimate_audience_size_for_advertiser", NodeName::AsIs,
     Audiences::Generate},
    {"estimateAudienceSizeForPublisher", Action::Compute, "estimate_audience_size_for_publisher", NodeName::AsIs,
     Audiences::Generate},
    {"estimateAudienceSizeForAdvertiserLal", Action::Compute, "estimate_audience_size_for_advertiser_lal",
     NodeName::AsIs, Audiences::GenerateAndLookalike},
    {"estimateAudienceSizeForPublisherLal", Action::Compute, "estimate_audience_size_for_publisher_lal",
     NodeName::AsIs, Audiences::GenerateAndLookalike},
    {"getDataAttributes", Action::Compute, "get_data_attributes"},
    {"pythonEnvReport", Action::Compute, "zv_media_vud_python", NodeName::EnvironmentReport},
}};

// The id of the compute node a compute row runs.
std::string compute_node_id(const VariantInfo& info);

}  // namespace kvl::ab_media::request
