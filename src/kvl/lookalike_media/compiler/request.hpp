// Lookalike requests: the JSON that names one operation on the platform,
// its compilation into an enclave-driver request, and the decompilation of
// the driver's response.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "kvl/json/json.hpp"
#include "kvl/lookalike_media/compiler/room.hpp"
#include "kvl/proto/gcg.pb.hpp"

namespace kvl::lookalike_media::compiler {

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

namespace request {

struct PublishDataRoom {
  LookalikeMediaDataRoom data_room;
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

}  // namespace request

// The 25 requests, in declaration order; the alternative index is the
// variant's index (the operation table of request.cpp follows it).
struct LookalikeMediaRequest
    : std::variant<request::PublishDataRoom, request::RoomOnly, request::PublishDataset, request::PublishDataset,
                   request::RoomOnly, request::RoomOnly, request::RoomOnly, request::RoomOnly, request::RoomOnly,
                   request::RoomOnly, request::Computation, request::Computation, request::PublishDataset,
                   request::PublishDataset, request::PublishDataset, request::PublishDataset, request::RoomOnly,
                   request::Computation, request::Computation, request::Computation, request::GetLookalikeAudience,
                   request::Computation, request::Computation, request::Computation, request::Computation> {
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
gcg::GcgRequest::GcgRequestOneof compile_lookalike_media_request(LookalikeMediaRequest request);

// `user_auth_serialized` is a length-delimited gcg::UserAuth.
std::string compile_lookalike_media_request_serialized(std::string_view input, std::string_view user_auth_serialized);

// The validation error as one text: the message, then each present field as
// ", name: value".
std::string flatten_validation_error(const gcg::DataRoomValidationError& error);

// `gcg_response_serialized` is a length-delimited gcg::GcgResponse.
std::string decompile_lookalike_media_response_serialized(std::string_view input,
                                                          std::string_view gcg_response_serialized);

}  // namespace kvl::lookalike_media::compiler
