#include "kvl/lookalike_media/compiler/request.hpp"

#include <array>
#include <utility>

#include "kvl/error/error.hpp"
#include "kvl/media/requests/requests.hpp"
#include "kvl/media/requests/answers.hpp"
#include "kvl/media/requests/responses.hpp"

namespace kvl::lookalike_media::compiler {
namespace {

namespace mr = kvl::media::requests;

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

// The answers, as every media family writes them, with this family's own
// validation error text.
struct Answers : mr::AnswerDefaults {
  using Request = LookalikeMediaRequest;
  static Request read_request(std::string_view input);

  static constexpr const auto& kVariants = compiler::kVariants;
  static constexpr mr::Action action(const Variant& v) {
    switch (v.action) {
      case Action::PublishRoom: return mr::Action::PublishRoom;
      case Action::RetrieveRoom: return mr::Action::RetrieveRoom;
      case Action::ListDatasets: return mr::Action::ListDatasets;
      case Action::PublishDataset: return mr::Action::PublishDataset;
      case Action::UnpublishDataset: return mr::Action::RemoveDataset;
      case Action::Compute: return mr::Action::Compute;
    }
    return mr::Action::Compute;
  }
  static constexpr const char* key(const Variant& v) { return v.key; }
  static constexpr const char* name(const Variant& v) { return v.key; }
  static std::string compute_node(const Variant& v) { return v.target; }

  using Room = LookalikeMediaDataRoom;
  static Room read_room(const std::string& high_level) {
    try {
      return kvl::json::from_bytes<LookalikeMediaDataRoom>(high_level);
    } catch (const kvl::json::Error& e) {
      throw error::CompileError(e);
    }
  }
  static data_room::DataRoom compile_room(const Room& room) { return compile_lookalike_media_data_room(room); }
  static std::string flatten_validation_error(const gcg::DataRoomValidationError& error) {
    return compiler::flatten_validation_error(error);
  }
  static constexpr const char* kJsonName = "LookalikeMediaResponse";
};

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

Answers::Request Answers::read_request(std::string_view input) { return compiler::read_request(input); }

std::string decompile_lookalike_media_response_serialized(std::string_view input,
                                                          std::string_view gcg_response_serialized) {
  return mr::decompile_serialized<Answers>(input, gcg_response_serialized);
}

}  // namespace kvl::lookalike_media::compiler
