// A party's audience builder request: publish the room, retrieve it, publish
// or withdraw one of its datasets, list the published datasets, or run one of
// its computations. Externally tagged ({"retrieveDataRoom":{...}}); every
// variant is a record whose fields are all required. Only read, never
// written. Ids stay hexadecimal text here; the request compiler decodes them.
#pragma once

#include <cstddef>
#include <string>
#include <variant>

#include "kvl/ab_media/audience/payloads.hpp"
#include "kvl/ab_media/data_room/vud.hpp"
#include "kvl/json/json.hpp"

namespace kvl::ab_media::request {

using audience::RequestedAudiencePayload;

struct PublishDataRoom {
  data_room::AbMediaVud dataRoom;
  bool showOrganizationLogo = false;
  bool requirePassword = false;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<PublishDataRoom>("PublishDataRoom", field("dataRoom", &PublishDataRoom::dataRoom),
                                   field("showOrganizationLogo", &PublishDataRoom::showOrganizationLogo),
                                   field("requirePassword", &PublishDataRoom::requirePassword));
  }
};

struct RoomId {
  std::string dataRoomIdHex;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<RoomId>("RoomId", field("dataRoomIdHex", &RoomId::dataRoomIdHex));
  }
};

struct DatasetPublication {
  std::string dataRoomIdHex;
  std::string datasetHashHex;
  std::string encryptionKeyHex;
  std::string scopeIdHex;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<DatasetPublication>("DatasetPublication", field("dataRoomIdHex", &DatasetPublication::dataRoomIdHex),
                                      field("datasetHashHex", &DatasetPublication::datasetHashHex),
                                      field("encryptionKeyHex", &DatasetPublication::encryptionKeyHex),
                                      field("scopeIdHex", &DatasetPublication::scopeIdHex));
  }
};

struct Computation {
  std::string dataRoomIdHex;
  std::string scopeIdHex;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<Computation>("Computation", field("dataRoomIdHex", &Computation::dataRoomIdHex),
                               field("scopeIdHex", &Computation::scopeIdHex));
  }
};

// A computation on one audience.
struct AudienceComputation {
  std::string dataRoomIdHex;
  std::string scopeIdHex;
  RequestedAudiencePayload generateAudience;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<AudienceComputation>("AudienceComputation",
                                       field("dataRoomIdHex", &AudienceComputation::dataRoomIdHex),
                                       field("scopeIdHex", &AudienceComputation::scopeIdHex),
                                       field("generateAudience", &AudienceComputation::generateAudience));
  }
};

// A computation on one audience that goes through a lookalike audience.
struct LookalikeAudienceComputation {
  std::string dataRoomIdHex;
  std::string scopeIdHex;
  RequestedAudiencePayload generateAudience;
  RequestedAudiencePayload lalAudience;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<LookalikeAudienceComputation>(
        "LookalikeAudienceComputation", field("dataRoomIdHex", &LookalikeAudienceComputation::dataRoomIdHex),
        field("scopeIdHex", &LookalikeAudienceComputation::scopeIdHex),
        field("generateAudience", &LookalikeAudienceComputation::generateAudience),
        field("lalAudience", &LookalikeAudienceComputation::lalAudience));
  }
};

// Alternative i is variant i of the table in variants.hpp.
struct AbMediaRequest
    : std::variant<PublishDataRoom,
                   RoomId,
                   DatasetPublication,
                   RoomId,
                   DatasetPublication,
                   RoomId,
                   DatasetPublication,
                   RoomId,
                   DatasetPublication,
                   RoomId,
                   DatasetPublication,
                   RoomId,
                   DatasetPublication,
                   RoomId,
                   RoomId,
                   Computation,
                   Computation,
                   Computation,
                   Computation,
                   Computation,
                   AudienceComputation,
                   Computation,
                   AudienceComputation,
                   AudienceComputation,
                   LookalikeAudienceComputation,
                   LookalikeAudienceComputation,
                   Computation,
                   Computation,
                   Computation,
                   Computation,
                   AudienceComputation,
                   LookalikeAudienceComputation,
                   AudienceComputation,
                   AudienceComputation,
                   LookalikeAudienceComputation,
                   LookalikeAudienceComputation,
                   Computation,
                   Computation> {
  using variant::variant;
  static constexpr std::size_t kCount = 38;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<AbMediaRequest>(
        "AbMediaRequest",
        struct_variant("publishDataRoom", "PublishDataRoom"),
        struct_variant("retrieveDataRoom", "RetrieveDataRoom"),
        struct_variant("publishAudiencesDataset", "PublishAudiencesDataset"),
        struct_variant("unpublishAudiencesDataset", "UnpublishAudiencesDataset"),
        struct_variant("publishMatchingDataset", "PublishMatchingDataset"),
        struct_variant("unpublishMatchingDataset", "UnpublishMatchingDataset"),
        struct_variant("publishDemographicsDataset", "PublishDemographicsDataset"),
        struct_variant("unpublishDemographicsDataset", "UnpublishDemographicsDataset"),
        struct_variant("publishSegmentsDataset", "PublishSegmentsDataset"),
        struct_variant("unpublishSegmentsDataset", "UnpublishSegmentsDataset"),
        struct_variant("publishEmbeddingsDataset", "PublishEmbeddingsDataset"),
        struct_variant("unpublishEmbeddingsDataset", "UnpublishEmbeddingsDataset"),
        struct_variant("publishAudiencesJson", "PublishAudiencesJson"),
        struct_variant("unpublishAudiencesJson", "UnpublishAudiencesJson"),
        struct_variant("retrievePublishedDatasets", "RetrievePublishedDatasets"),
        struct_variant("computeInsights", "ComputeInsights"),
        struct_variant("getMatchingValidationReport", "GetMatchingValidationReport"),
        struct_variant("getSegmentsValidationReport", "GetSegmentsValidationReport"),
        struct_variant("getDemographicsValidationReport", "GetDemographicsValidationReport"),
        struct_variant("getAudiencesValidationReport", "GetAudiencesValidationReport"),
        struct_variant("getLookalikeAudienceStatistics", "GetLookalikeAudienceStatistics"),
        struct_variant("computeOverlapStatistics", "ComputeOverlapStatistics"),
        struct_variant("getAudienceUserListForPublisher", "GetAudienceUserListForPublisher"),
        struct_variant("getAudienceUserListForAdvertiser", "GetAudienceUserListForAdvertiser"),
        struct_variant("getAudienceUserListForPublisherLal", "GetAudienceUserListForPublisherLal"),
        struct_variant("getAudienceUserListForAdvertiserLal", "GetAudienceUserListForAdvertiserLal"),
        struct_variant("getAudiencesForPublisher", "GetAudiencesForPublisher"),
        struct_variant("getAudiencesForAdvertiser", "GetAudiencesForAdvertiser"),
        struct_variant("ingestAudiencesReport", "IngestAudiencesReport"),
        struct_variant("retrieveModelQualityReport", "RetrieveModelQualityReport"),
        struct_variant("runCreateAudienceUserList", "RunCreateAudienceUserList"),
        struct_variant("runCreateAudienceUserListLal", "RunCreateAudienceUserListLal"),
        struct_variant("estimateAudienceSizeForAdvertiser", "EstimateAudienceSizeForAdvertiser"),
        struct_variant("estimateAudienceSizeForPublisher", "EstimateAudienceSizeForPublisher"),
        struct_variant("estimateAudienceSizeForAdvertiserLal", "EstimateAudienceSizeForAdvertiserLal"),
        struct_variant("estimateAudienceSizeForPublisherLal", "EstimateAudienceSizeForPublisherLal"),
        struct_variant("getDataAttributes", "GetDataAttributes"),
        struct_variant("pythonEnvReport", "PythonEnvReport"));
  }
};

// Reads the whole text (only whitespace may follow); throws kvl::json::Error.
AbMediaRequest read_request(std::string_view text);

}  // namespace kvl::ab_media::request
