#include "kvl/lookalike_media/compiler/request.hpp"

#include <array>
#include <utility>

#include "kvl/error/error.hpp"
#include "kvl/media_requests/requests.hpp"
#include "kvl/media_requests/responses.hpp"

namespace kvl::lookalike_media::compiler {
namespace {

namespace mr = kvl::media_requests;
using Kind = mr::ResponseKind;

// The kind number of lookalike media rooms in the publish metadata.
constexpr std::int32_t kLookalikeMediaRoomType = 3;

enum class Action { PublishRoom, RetrieveRoom, ListDatasets, PublishDataset, UnpublishDataset, Compute };

// What each request variant does, by variant index: its JSON key, the
// driver operation and the leaf or compute node it addresses.
struct Variant {
  const char* key;
  Action action;
  const char* target;
};

constexpr std::array<Variant, 25> kVariants{{
    {"publishDataRoom", Action::PublishRoom, ""},
    {"retrieveDataRoom", Action::RetrieveRoom, ""},
    {"publishAdvertiserDataset", Action::PublishDataset, "audiences"},
    {"publishPublisherUsersDataset", Action::PublishDataset, "matching"},
    {"unpublishPublisherUsersDataset", Action::UnpublishDataset, "matching"},
    {"unpublishAdvertiserDataset", Action::UnpublishDataset, "audiences"},
    {"unpublishDemographicsDataset", Action::UnpublishDataset, "demographics"},
    {"unpublishEmbeddingsDataset", Action::UnpublishDataset, "embeddings"},
    {"unpublishSegmentsDataset", Action::UnpublishDataset, "segments"},
    {"retrievePublishedDatasets", Action::ListDatasets, ""},
    {"calculateOverlapBasic", Action::Compute, "overlap_basic"},
    {"calculateOverlapInsights", Action::Compute, "consentless_overlap_insights"},
    {"publishDemographicsDataset", Action::PublishDataset, "demographics"},
    {"publishSegmentsDataset", Action::PublishDataset, "segments"},
    {"publishEmbeddingsDataset", Action::PublishDataset, "embeddings"},
    {"publishActivatedAudiencesConfig", Action::PublishDataset, "activated_audiences.json"},
    {"unpublishActivatedAudiencesConfig", Action::UnpublishDataset, "activated_audiences.json"},
    {"calculateModelledAudienceInsights", Action::Compute, "modelled_audience_insights"},
    {"calculateModelledAudienceInsightsView", Action::Compute, "modelled_audience_insights_view"},
    {"computeAudienceSizes", Action::Compute, "compute_audience_sizes"},
    {"getLookalikeAudience", Action::Compute, "get_lookalike_audience"},
    {"viewPublishedActivatedAudiences", Action::Compute, "view_published_activated_audiences"},
    {"viewActivatedAudiences", Action::Compute, "view_activated_audiences"},
    {"ingestAudiencesReport", Action::Compute, "ingest_audiences_report"},
    {"retrieveModelQualityReport", Action::Compute, "retrieve_model_quality_report"},
}};

constexpr Kind expected_kind(Action action) {
  switch (action) {
    case Action::PublishRoom: return Kind::create_data_room;
    case Action::RetrieveRoom: return Kind::retrieve_data_room;
    case Action::ListDatasets: return Kind::retrieve_published_datasets;
    case Action::PublishDataset: return Kind::publish_dataset_to_data_room;
    case Action::UnpublishDataset: return Kind::remove_published_dataset;
    case Action::Compute: return Kind::execute_compute;
  }
  return Kind::None;
}

mr::DriverRequest compile_fields(const request::PublishDataRoom& r, const Variant&) {
  data_room::DataRoom room = compile_lookalike_media_data_room(r.data_room);
  std::string high_level = kvl::json::to_string(r.data_room);
  return mr::create_data_room(std::move(room), std::move(high_level),
                              mr::publish_metadata(r.show_organization_logo, r.require_password,
                                                   kLookalikeMediaRoomType));
}

mr::DriverRequest compile_fields(const request::RoomOnly& r, const Variant& v) {
  switch (v.action) {
    case Action::RetrieveRoom: return mr::retrieve_data_room(r.data_room_id_hex);
    case Action::ListDatasets: return mr::retrieve_published_datasets(r.data_room_id_hex);
    default: return mr::remove_published_dataset(r.data_room_id_hex, v.target);
  }
}

mr::DriverRequest compile_fields(const request::PublishDataset& r, const Variant& v) {
  return mr::publish_dataset({r.data_room_id_hex, r.dataset_hash_hex, r.encryption_key_hex, r.scope_id_hex}, v.target);
}

mr::DriverRequest compile_fields(const request::Computation& r, const Variant& v) {
  return mr::execute_compute(r.data_room_id_hex, v.target, r.scope_id_hex);
}

mr::DriverRequest compile_fields(const request::GetLookalikeAudience& r, const Variant& v) {
  // The ids are decoded before the parameter is written.
  mr::DriverRequest request = mr::execute_compute(r.data_room_id_hex, v.target, r.scope_id_hex);
  request.get_execute_compute()->parameters.emplace("requested_audience.json",
                                                    kvl::json::to_string(r.requested_audience));
  return request;
}

// The content of a computation's answer.
struct ComputeAnswer {
  std::string compute_node_name;
  std::string job_id_hex;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<ComputeAnswer>("ComputeAnswer", field("computeNodeName", &ComputeAnswer::compute_node_name),
                                 field("jobIdHex", &ComputeAnswer::job_id_hex));
  }
};

struct PublishDataRoomAnswer {
  std::string data_room_id;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<PublishDataRoomAnswer>("PublishDataRoomAnswer",
                                         field("dataRoomId", &PublishDataRoomAnswer::data_room_id));
  }
};

struct RetrieveDataRoomAnswer {
  LookalikeMediaDataRoom data_room;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<RetrieveDataRoomAnswer>("RetrieveDataRoomAnswer",
                                          field("dataRoom", &RetrieveDataRoomAnswer::data_room));
  }
};

struct PublishedDatasetsAnswer {
  std::optional<std::string> advertiser;
  std::optional<std::string> publisher;
  std::optional<std::string> demographics;
  std::optional<std::string> segments;
  std::optional<std::string> embeddings;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using S = PublishedDatasetsAnswer;
    return record<S>("PublishedDatasetsAnswer", field("advertiserDatasetHashHex", &S::advertiser),
                     field("publisherDatasetHashHex", &S::publisher),
                     field("demographicsDatasetHashHex", &S::demographics),
                     field("segmentsDatasetHashHex", &S::segments), field("embeddingsDatasetHashHex", &S::embeddings));
  }
};

struct NoContent {
  static constexpr auto kvl_json() { return kvl::json::record<NoContent>("NoContent"); }
};

// {"<variant key>": content}
template <class Content>
std::string answer(const Variant& v, const Content& content) {
  kvl::json::Value::Object object;
  object.emplace_back(v.key, kvl::json::to_value(content));
  return kvl::json::to_string(kvl::json::Value(std::move(object)));
}

std::optional<std::string>* dataset_hash_of(PublishedDatasetsAnswer& a, const std::string& leaf_id) {
  if (leaf_id == "audiences") return &a.advertiser;
  if (leaf_id == "matching") return &a.publisher;
  if (leaf_id == "demographics") return &a.demographics;
  if (leaf_id == "segments") return &a.segments;
  if (leaf_id == "embeddings") return &a.embeddings;
  return nullptr;
}

}  // namespace

LookalikeMediaRequest read_request(std::string_view input) {
  try {
    return kvl::json::from_text<LookalikeMediaRequest>(input);
  } catch (const kvl::json::Error& e) {
    throw error::CompileError(e);
  }
}

gcg::GcgRequest::GcgRequestOneof compile_lookalike_media_request(LookalikeMediaRequest request) {
  const Variant& v = kVariants[request.index()];
  return std::visit([&](const auto& fields) { return compile_fields(fields, v); },
                    static_cast<const LookalikeMediaRequest::variant&>(request));
}

std::string compile_lookalike_media_request_serialized(std::string_view input, std::string_view user_auth_serialized) {
  return mr::encode_request(compile_lookalike_media_request(read_request(input)), user_auth_serialized);
}

std::string flatten_validation_error(const gcg::DataRoomValidationError& error) {
  std::string text = error.message;
  mr::add_field(text, "compute_node_id", error.compute_node_id);
  mr::add_field(text, "user_permission_id", error.user_permission_id);
  if (error.permission_index) mr::add_field(text, "permission_index", std::to_string(*error.permission_index));
  mr::add_field(text, "attestation_specification_id", error.attestation_specification_id);
  mr::add_field(text, "authentication_method_id", error.authentication_method_id);
  return text;
}

std::string decompile_lookalike_media_response_serialized(std::string_view input,
                                                          std::string_view gcg_response_serialized) {
  const LookalikeMediaRequest request = read_request(input);
  const Variant& v = kVariants[request.index()];
  const gcg::GcgResponse response = mr::decode_response(gcg_response_serialized);
  const mr::DriverResponse& member = mr::expect_kind(response, expected_kind(v.action), "MediaResponse");
  switch (v.action) {
    case Action::PublishRoom: {
      const gcg::CreateDataRoomResponse& created = *member.get_create_data_room();
      if (const std::string* id = created.create_data_room_response.get_data_room_id()) {
        return answer(v, PublishDataRoomAnswer{mr::encode_hex(*id)});
      }
      if (const auto* validation = created.create_data_room_response.get_data_room_validation_error()) {
        throw error::CompileError(flatten_validation_error(*validation));
      }
      throw error::CompileError("create_data_room_response not set");
    }
    case Action::RetrieveRoom: {
      LookalikeMediaDataRoom room = mr::verify_retrieved_room(
          *member.get_retrieve_data_room(), "Media VUD",
          [](const std::string& high_level) {
            try {
              return kvl::json::from_bytes<LookalikeMediaDataRoom>(high_level);
            } catch (const kvl::json::Error& e) {
              throw error::CompileError(e);
            }
          },
          [](const LookalikeMediaDataRoom& r) { return compile_lookalike_media_data_room(r); });
      return answer(v, RetrieveDataRoomAnswer{std::move(room)});
    }
    case Action::ListDatasets: {
      PublishedDatasetsAnswer hashes;
      for (const auto& dataset : member.get_retrieve_published_datasets()->published_datasets) {
        if (auto* hash = dataset_hash_of(hashes, dataset.leaf_id)) *hash = mr::encode_hex(dataset.dataset_hash);
      }
      return answer(v, hashes);
    }
    case Action::Compute:
      return answer(v, ComputeAnswer{v.target, mr::encode_hex(member.get_execute_compute()->job_id)});
    case Action::PublishDataset:
    case Action::UnpublishDataset:
      break;
  }
  return answer(v, NoContent{});
}

}  // namespace kvl::lookalike_media::compiler
