// Lookalike requests: the JSON that names one of the 25 operations on the
// platform, read from {"variantKey": body}, and its compilation into an
// enclave-driver request. The variants are listed once, in kVariants: key,
// what the request does, and the dataset leaf or compute node it
// addresses; the reader, the compiler and the response decompiler are all
// driven from that table.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "kvl/json/json.hpp"
#include "kvl/lookalike_media/data_room/vud.hpp"
#include "kvl/media/requests/variants.hpp"
#include "kvl/proto/gcg.pb.hpp"

namespace kvl::lookalike_media::request {

// The audience whose users "getLookalikeAudience" asks for; the enclave
// script reads exactly these two keys from "/input/requested_audience.json".
struct RequestedAudiencePayload {
  std::string audience_type;
  float reach = 0;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<RequestedAudiencePayload>("RequestedAudiencePayload",
                                            field("audienceType", &RequestedAudiencePayload::audience_type),
                                            field("reach", &RequestedAudiencePayload::reach));
  }
};

using media::requests::Action;

// What each request variant does, by variant index: its JSON key, the
// driver operation, the leaf or compute node it addresses, and whether it is
// given the requested audience.
inline constexpr std::array<media::requests::Variant, 25> kVariants{{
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
    {"calculateOverlapBasic", Action::Compute, "overlap_basic"},
    {"calculateOverlapInsights", Action::Compute, "consentless_overlap_insights"},
    {"publishDemographicsDataset", Action::PublishDataset, "demographics"},
    {"publishSegmentsDataset", Action::PublishDataset, "segments"},
    {"publishEmbeddingsDataset", Action::PublishDataset, "embeddings"},
    {"publishActivatedAudiencesConfig", Action::PublishDataset, "activated_audiences.json"},
    {"unpublishActivatedAudiencesConfig", Action::RemoveDataset, "activated_audiences.json"},
    {"calculateModelledAudienceInsights", Action::Compute, "modelled_audience_insights"},
    {"calculateModelledAudienceInsightsView", Action::Compute, "modelled_audience_insights_view"},
    {"computeAudienceSizes", Action::Compute, "compute_audience_sizes"},
    {"getLookalikeAudience", Action::Compute, "get_lookalike_audience", true},
    {"viewPublishedActivatedAudiences", Action::Compute, "view_published_activated_audiences"},
    {"viewActivatedAudiences", Action::Compute, "view_activated_audiences"},
    {"ingestAudiencesReport", Action::Compute, "ingest_audiences_report"},
    {"retrieveModelQualityReport", Action::Compute, "retrieve_model_quality_report"},
}};

// The bodies: the room id alone (retrievals and withdrawals), a dataset
// publication, a computation, and "getLookalikeAudience" with its audience.
struct Bodies {
  using PublishRoom = media::requests::PublishDataRoomBody<data_room::LookalikeMediaDataRoom>;
  using RoomId = media::requests::RoomIdBody<"RoomOnly">;
  using PublishDataset = media::requests::PublishDatasetBody<"PublishDataset">;
  using Compute = media::requests::ComputeBody<"Computation">;
  using RequestedAudience = media::requests::RequestedAudienceBody<"GetLookalikeAudience", RequestedAudiencePayload>;
};
template <std::size_t I>
using Body = media::requests::BodyOf<Bodies, kVariants[I].action, kVariants[I].requested_audience>;

// The 25 requests; the alternative index is the variant's index in
// kVariants. Reading errors become CompileErrors (`read`).
struct LookalikeMediaRequest : media::requests::Request<LookalikeMediaRequest, kVariants, Body> {
  using Request::Request;
  static constexpr auto kvl_json() { return json_form("LookalikeMediaRequest"); }
};

// The driver operation of a request; throws kvl::error::CompileError.
gcg::GcgRequest::GcgRequestOneof compile(LookalikeMediaRequest request);

// `user_auth_serialized` is a length-delimited gcg::UserAuth.
std::string compile_serialized(std::string_view input, std::string_view user_auth_serialized);

}  // namespace kvl::lookalike_media::request
