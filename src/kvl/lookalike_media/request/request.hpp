// Lookalike requests: the JSON that names one of the 25 operations on the
// platform, read from {"variantKey": body}, and its compilation into an
// enclave-driver request. The variants are listed once, in kVariants: key,
// what the request does, and the dataset leaf or compute node it
// addresses; the reader, the compiler and the response decompiler are all
// driven from that table.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <variant>

#include "kvl/json/json.hpp"
#include "kvl/lookalike_media/data_room/vud.hpp"
#include "kvl/media/requests/answers.hpp"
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

// What a request asks of the driver (the shared answers' actions).
using Action = media::requests::Action;

// What each request variant does, by variant index: its JSON key, the
// driver operation and the leaf or compute node it addresses.
struct Variant {
  const char* key;
  Action action;
  const char* target;
};

inline constexpr std::array<Variant, 25> kVariants{{
    {"publishDataRoom", Action::PublishRoom, ""},
    {"retrieveDataRoom", Action::RetrieveRoom, ""},
    {"publishAdvertiserDataset", Action::PublishDataset, "audiences"},
    {"publishPublisherUsersDataset", Action::PublishDataset, "matching"},
    {"unpublishPublisherUsersDataset", Action::RemoveDataset, "matching"},
    {"unpublishAdvertiserDataset", Action::RemoveDataset, "audiences"},
    {"unpublishDemographicsDataset", Action::RemoveDataset, "demographics"},
    {"unpublishEmbeddingsDataset", Action::RemoveDataset, "embeddings"},
    {"unpublishSegmentsDataset", Action::RemoveDataset, "segments"},
    {"retrievePublishedDatasets", Action::ListDatasets, ""},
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
    {"getLookalikeAudience", Action::Compute, "get_lookalike_audience"},
    {"viewPublishedActivatedAudiences", Action::Compute, "view_published_activated_audiences"},
    {"viewActivatedAudiences", Action::Compute, "view_activated_audiences"},
    {"ingestAudiencesReport", Action::Compute, "ingest_audiences_report"},
    {"retrieveModelQualityReport", Action::Compute, "retrieve_model_quality_report"},
}};

namespace body {

struct PublishDataRoom {
  data_room::LookalikeMediaDataRoom data_room;
  bool show_organization_logo = false;
  bool require_password = false;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<PublishDataRoom>("PublishDataRoom", field("dataRoom", &PublishDataRoom::data_room),
                                   field("showOrganizationLogo", &PublishDataRoom::show_organization_logo),
                                   field("requirePassword", &PublishDataRoom::require_password));
  }
};

// The room id alone: retrievals and withdrawals.
struct RoomOnly {
  std::string data_room_id_hex;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<RoomOnly>("RoomOnly", field("dataRoomIdHex", &RoomOnly::data_room_id_hex));
  }
};

// A dataset publication.
struct PublishDataset {
  std::string data_room_id_hex;
  std::string dataset_hash_hex;
  std::string encryption_key_hex;
  std::string scope_id_hex;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<PublishDataset>("PublishDataset", field("dataRoomIdHex", &PublishDataset::data_room_id_hex),
                                  field("datasetHashHex", &PublishDataset::dataset_hash_hex),
                                  field("encryptionKeyHex", &PublishDataset::encryption_key_hex),
                                  field("scopeIdHex", &PublishDataset::scope_id_hex));
  }
};

// A computation.
struct Computation {
  std::string data_room_id_hex;
  std::string scope_id_hex;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<Computation>("Computation", field("dataRoomIdHex", &Computation::data_room_id_hex),
                               field("scopeIdHex", &Computation::scope_id_hex));
  }
};

struct GetLookalikeAudience {
  std::string data_room_id_hex;
  std::string scope_id_hex;
  RequestedAudiencePayload requested_audience;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<GetLookalikeAudience>("GetLookalikeAudience",
                                        field("dataRoomIdHex", &GetLookalikeAudience::data_room_id_hex),
                                        field("scopeIdHex", &GetLookalikeAudience::scope_id_hex),
                                        field("requestedAudience", &GetLookalikeAudience::requested_audience));
  }
};

}  // namespace body

// The 25 requests, in declaration order; the alternative index is the
// variant's index in kVariants.
struct LookalikeMediaRequest
    : std::variant<body::PublishDataRoom, body::RoomOnly, body::PublishDataset, body::PublishDataset,
                   body::RoomOnly, body::RoomOnly, body::RoomOnly, body::RoomOnly, body::RoomOnly,
                   body::RoomOnly, body::Computation, body::Computation, body::PublishDataset,
                   body::PublishDataset, body::PublishDataset, body::PublishDataset, body::RoomOnly,
                   body::Computation, body::Computation, body::Computation, body::GetLookalikeAudience,
                   body::Computation, body::Computation, body::Computation, body::Computation> {
  using variant::variant;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<LookalikeMediaRequest>(
        "LookalikeMediaRequest", struct_variant("publishDataRoom", "PublishDataRoom"),
        struct_variant("retrieveDataRoom", "RetrieveDataRoom"),
        struct_variant("publishAdvertiserDataset", "PublishAdvertiserDataset"),
        struct_variant("publishPublisherUsersDataset", "PublishPublisherUsersDataset"),
        struct_variant("unpublishPublisherUsersDataset", "UnpublishPublisherUsersDataset"),
        struct_variant("unpublishAdvertiserDataset", "UnpublishAdvertiserDataset"),
        struct_variant("unpublishDemographicsDataset", "UnpublishDemographicsDataset"),
        struct_variant("unpublishEmbeddingsDataset", "UnpublishEmbeddingsDataset"),
        struct_variant("unpublishSegmentsDataset", "UnpublishSegmentsDataset"),
        struct_variant("retrievePublishedDatasets", "RetrievePublishedDatasets"),
        struct_variant("calculateOverlapBasic", "CalculateOverlapBasic"),
        struct_variant("calculateOverlapInsights", "CalculateOverlapInsights"),
        struct_variant("publishDemographicsDataset", "PublishDemographicsDataset"),
        struct_variant("publishSegmentsDataset", "PublishSegmentsDataset"),
        struct_variant("publishEmbeddingsDataset", "PublishEmbeddingsDataset"),
        struct_variant("publishActivatedAudiencesConfig", "PublishActivatedAudiencesConfig"),
        struct_variant("unpublishActivatedAudiencesConfig", "UnpublishActivatedAudiencesConfig"),
        struct_variant("calculateModelledAudienceInsights", "CalculateModelledAudienceInsights"),
        struct_variant("calculateModelledAudienceInsightsView", "CalculateModelledAudienceInsightsView"),
        struct_variant("computeAudienceSizes", "ComputeAudienceSizes"),
        struct_variant("getLookalikeAudience", "GetLookalikeAudience"),
        struct_variant("viewPublishedActivatedAudiences", "ViewPublishedActivatedAudiences"),
        struct_variant("viewActivatedAudiences", "ViewActivatedAudiences"),
        struct_variant("ingestAudiencesReport", "IngestAudiencesReport"),
        struct_variant("retrieveModelQualityReport", "RetrieveModelQualityReport"));
  }
};

// Reads a request; a reading error becomes a CompileError with its message.
LookalikeMediaRequest read_request(std::string_view input);

// The driver operation of a request; throws kvl::error::CompileError.
gcg::GcgRequest::GcgRequestOneof compile(LookalikeMediaRequest request);

// `user_auth_serialized` is a length-delimited gcg::UserAuth.
std::string compile_serialized(std::string_view input, std::string_view user_auth_serialized);

}  // namespace kvl::lookalike_media::request
