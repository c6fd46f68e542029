// Media insights requests: the 24 actions a participant asks of the enclave
// driver, read from JSON ({"variantKey": body}), and their compilation into
// a gcg::GcgRequest. The variants are listed once, in kVariants: key, name,
// what the request does, and the dataset leaf or compute node it addresses.
// The reader, the compiler and the response decompiler are all driven from
// that table.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "kvl/json/json.hpp"
#include "kvl/media_insights/data_room/vud.hpp"
#include "kvl/media/requests/requests.hpp"

namespace kvl::media_insights::request {

enum class Action {
  PublishRoom,          // create-data-room from the stored room
  RetrieveRoom,         // retrieve-data-room
  PublishDataset,       // publish-dataset into `target` (a leaf id)
  UnpublishDataset,     // remove-published-dataset of `target`
  ListDatasets,         // retrieve-published-datasets
  Compute,              // execute-compute of `target` (a node id)
  ComputeWithAudience,  // the same, with the requested audience as its parameter
};

struct Variant {
  const char* key;   // JSON key of the request and of its answer
  const char* name;  // name in reading errors ("struct variant MediaInsightsRequest::<name>")
  Action action;
  const char* target;  // dataset leaf id or compute node id; "" for the room-wide actions
};

inline constexpr std::array<Variant, 24> kVariants{{
    {"publishDataRoom", "PublishDataRoom", Action::PublishRoom, ""},
    {"retrieveDataRoom", "RetrieveDataRoom", Action::RetrieveRoom, ""},
    {"publishAdvertiserDataset", "PublishAdvertiserDataset", Action::PublishDataset, "audiences"},
    {"publishPublisherUsersDataset", "PublishPublisherUsersDataset", Action::PublishDataset, "matching"},
    {"unpublishPublisherUsersDataset", "UnpublishPublisherUsersDataset", Action::UnpublishDataset, "matching"},
    {"unpublishAdvertiserDataset", "UnpublishAdvertiserDataset", Action::UnpublishDataset, "audiences"},
    {"unpublishDemographicsDataset", "UnpublishDemographicsDataset", Action::UnpublishDataset, "demographics"},
    {"unpublishEmbeddingsDataset", "UnpublishEmbeddingsDataset", Action::UnpublishDataset, "embeddings"},
    {"unpublishSegmentsDataset", "UnpublishSegmentsDataset", Action::UnpublishDataset, "segments"},
    {"retrievePublishedDatasets", "RetrievePublishedDatasets", Action::ListDatasets, ""},
    {"computeInsights", "ComputeInsights", Action::Compute, "compute_insights"},
    {"publishDemographicsDataset", "PublishDemographicsDataset", Action::PublishDataset, "demographics"},
    {"publishSegmentsDataset", "PublishSegmentsDataset", Action::PublishDataset, "segments"},
    {"publishEmbeddingsDataset", "PublishEmbeddingsDataset", Action::PublishDataset, "embeddings"},
    {"publishActivatedAudiencesConfig", "PublishActivatedAudiencesConfig", Action::PublishDataset,
     "activated_audiences.json"},
    {"unpublishActivatedAudiencesConfig", "UnpublishActivatedAudiencesConfig", Action::UnpublishDataset,
     "activated_audiences.json"},
    {"computeAvailableAudiences", "ComputeAvailableAudiences", Action::Compute, "compute_available_audiences"},
    {"computeOverlapStatistics", "ComputeOverlapStatistics", Action::Compute, "compute_overlap_statistics"},
    {"getAudienceUserList", "GetAudienceUserList", Action::ComputeWithAudience, "get_audience_user_list"},
    {"getAudienceUserListForAdvertiser", "GetAudienceUserListForAdvertiser", Action::ComputeWithAudience,
     "get_audience_user_list_for_advertiser"},
    {"getAudiencesForPublisher", "GetAudiencesForPublisher", Action::Compute, "get_audiences_for_publisher"},
    {"getAudiencesForAdvertiser", "GetAudiencesForAdvertiser", Action::Compute, "get_audiences_for_advertiser"},
    {"ingestAudiencesReport", "IngestAudiencesReport", Action::Compute, "ingest_audiences_report"},
    {"retrieveModelQualityReport", "RetrieveModelQualityReport", Action::Compute, "retrieve_model_quality_report"},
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

// The five bodies. The hexadecimal fields are read as plain texts; the
// compiler decodes them.
struct PublishDataRoomBody {
  data_room::MediaInsightsVud dataRoom;
  bool showOrganizationLogo = false;
  bool requirePassword = false;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using R = PublishDataRoomBody;
    return record<R>("PublishDataRoom", field("dataRoom", &R::dataRoom),
                     field("showOrganizationLogo", &R::showOrganizationLogo),
                     field("requirePassword", &R::requirePassword));
  }
};

struct RoomBody {
  std::string dataRoomIdHex;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<RoomBody>("RoomBody", field("dataRoomIdHex", &RoomBody::dataRoomIdHex));
  }
};

struct PublishDatasetBody {
  std::string dataRoomIdHex;
  std::string datasetHashHex;
  std::string encryptionKeyHex;
  std::string scopeIdHex;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using R = PublishDatasetBody;
    return record<R>("PublishDatasetBody", field("dataRoomIdHex", &R::dataRoomIdHex),
                     field("datasetHashHex", &R::datasetHashHex), field("encryptionKeyHex", &R::encryptionKeyHex),
                     field("scopeIdHex", &R::scopeIdHex));
  }
};

struct ComputeBody {
  std::string dataRoomIdHex;
  std::string scopeIdHex;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<ComputeBody>("ComputeBody", field("dataRoomIdHex", &ComputeBody::dataRoomIdHex),
                               field("scopeIdHex", &ComputeBody::scopeIdHex));
  }
};

struct AudienceBody {
  std::string dataRoomIdHex;
  std::string scopeIdHex;
  RequestedAudiencePayload requestedAudience;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using R = AudienceBody;
    return record<R>("AudienceBody", field("dataRoomIdHex", &R::dataRoomIdHex), field("scopeIdHex", &R::scopeIdHex),
                     field("requestedAudience", &R::requestedAudience));
  }
};

template <Action A>
struct BodyOfAction {
  using type = RoomBody;
};
template <>
struct BodyOfAction<Action::PublishRoom> {
  using type = PublishDataRoomBody;
};
template <>
struct BodyOfAction<Action::PublishDataset> {
  using type = PublishDatasetBody;
};
template <>
struct BodyOfAction<Action::Compute> {
  using type = ComputeBody;
};
template <>
struct BodyOfAction<Action::ComputeWithAudience> {
  using type = AudienceBody;
};

// The body of variant I.
template <std::size_t I>
using Body = typename BodyOfAction<kVariants[I].action>::type;

namespace detail {
template <class Seq>
struct Alternatives;
template <std::size_t... I>
struct Alternatives<std::index_sequence<I...>> {
  using type = std::variant<Body<I>...>;
};
}  // namespace detail

// Alternative I is variant I of kVariants.
struct MediaInsightsRequest : detail::Alternatives<std::make_index_sequence<kVariants.size()>>::type {
  using variant::variant;

  const Variant& variant_info() const { return kVariants[index()]; }

  static constexpr auto kvl_json() {
    return []<std::size_t... I>(std::index_sequence<I...>) {
      using namespace kvl::json;
      return externally_tagged<MediaInsightsRequest>("MediaInsightsRequest",
                                                     struct_variant(kVariants[I].key, kVariants[I].name)...);
    }(std::make_index_sequence<kVariants.size()>());
  }
};

// Reads a request; a reading error becomes a CompileError with its text.
MediaInsightsRequest read_request(std::string_view input);

// The driver request of a request (the oneof of gcg::GcgRequest).
media::requests::DriverRequest compile(MediaInsightsRequest request);

// Request JSON and the caller's length-delimited gcg::UserAuth in, the
// length-delimited gcg::GcgRequest out.
std::string compile_serialized(std::string_view input, std::string_view user_auth_serialized);

}  // namespace kvl::media_insights::request
