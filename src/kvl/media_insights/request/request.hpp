// Media insights requests: the 24 actions a participant asks of the enclave
// driver, read from JSON ({"variantKey": body}), and their compilation into
// a gcg::GcgRequest. The variants are listed once, in kVariants: key, what
// the request does, the dataset leaf or compute node it addresses, and
// whether it is given the requested audience. The reader, the compiler and
// the response decompiler are all driven from that table.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "kvl/json/json.hpp"
#include "kvl/media/requests/requests.hpp"
#include "kvl/media/requests/variants.hpp"
#include "kvl/media_insights/data_room/vud.hpp"

namespace kvl::media_insights::request {

using media::requests::Action;

inline constexpr std::array<media::requests::Variant, 24> kVariants{{
    {"publishDataRoom", Action::PublishRoom},
    {"retrieveDataRoom", Action::RetrieveRoom},
    {"publishAdvertiserDataset", Action::PublishDataset, "audiences"},
    {"publishPublisherUsersDataset", Action::PublishDataset, "matching"},
    {"unpublishPublisherUsersDataset", Action::RemoveDataset, "matching"},
    {"unpublishAdvertiserDataset", Action::RemoveDataset, "audiences"},
    {"unpublishDemographicsDataset", Action::RemoveDataset, "demographics"},
    {"unpublishEmbeddingsDataset", Action::RemoveDataset, "embeddings"},
    {"unpublishSegmentsDataset", Action::RemoveDataset, "segments"},
    {"retrievePublishedDatasets", Action::ListDatasets},
    {"computeInsights", Action::Compute, "compute_insights"},
    {"publishDemographicsDataset", Action::PublishDataset, "demographics"},
    {"publishSegmentsDataset", Action::PublishDataset, "segments"},
    {"publishEmbeddingsDataset", Action::PublishDataset, "embeddings"},
    {"publishActivatedAudiencesConfig", Action::PublishDataset, "activated_audiences.json"},
    {"unpublishActivatedAudiencesConfig", Action::RemoveDataset, "activated_audiences.json"},
    {"computeAvailableAudiences", Action::Compute, "compute_available_audiences"},
    {"computeOverlapStatistics", Action::Compute, "compute_overlap_statistics"},
    {"getAudienceUserList", Action::Compute, "get_audience_user_list", true},
    {"getAudienceUserListForAdvertiser", Action::Compute, "get_audience_user_list_for_advertiser", true},
    {"getAudiencesForPublisher", Action::Compute, "get_audiences_for_publisher"},
    {"getAudiencesForAdvertiser", Action::Compute, "get_audiences_for_advertiser"},
    {"ingestAudiencesReport", Action::Compute, "ingest_audiences_report"},
    {"retrieveModelQualityReport", Action::Compute, "retrieve_model_quality_report"},
}};

// The audience whose user list is requested; its keys are snake_case.
struct RequestedAudiencePayload {
  std::string audience_type;
  std::string activation_type;
  std::optional<float> reach;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using R = RequestedAudiencePayload;
    return record<R>("RequestedAudiencePayload", field("audience_type", &R::audience_type),
                     field("activation_type", &R::activation_type), field("reach", &R::reach, defaulted));
  }
};

// The five bodies.
struct Bodies {
  using PublishRoom = media::requests::PublishDataRoomBody<data_room::MediaInsightsVud>;
  using RoomId = media::requests::RoomIdBody<"RoomBody">;
  using PublishDataset = media::requests::PublishDatasetBody<"PublishDatasetBody">;
  using Compute = media::requests::ComputeBody<"ComputeBody">;
  using RequestedAudience = media::requests::RequestedAudienceBody<"AudienceBody", RequestedAudiencePayload>;
};

// The body of variant I.
template <std::size_t I>
using Body = media::requests::BodyOf<Bodies, kVariants[I].action, kVariants[I].requested_audience>;

// Alternative I is variant I of kVariants. Reading errors become
// CompileErrors (`read`).
struct MediaInsightsRequest : media::requests::Request<MediaInsightsRequest, kVariants, Body> {
  using Request::Request;
  static constexpr auto kvl_json() { return json_form("MediaInsightsRequest"); }
};

// The driver request of a request (the oneof of gcg::GcgRequest).
media::requests::DriverRequest compile(MediaInsightsRequest request);

// Request JSON and the caller's length-delimited gcg::UserAuth in, the
// length-delimited gcg::GcgRequest out.
std::string compile_serialized(std::string_view input, std::string_view user_auth_serialized);

}  // namespace kvl::media_insights::request
