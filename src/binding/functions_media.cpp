// The media insights and lookalike media functions: wrappers around the two
// families' front ends, plus the media insights upgrade, which parses and
// writes the stored room around the front end's conversion step.
#include "functions.hpp"
#include "kvl/json/error.hpp"
#include "kvl/lookalike_media/data_room/data_room.hpp"
#include "kvl/lookalike_media/request/request.hpp"
#include "kvl/lookalike_media/response/response.hpp"
#include "kvl/media_insights/data_room/data_room.hpp"
#include "kvl/media_insights/request/request.hpp"
#include "kvl/media_insights/response/response.hpp"

namespace kvl::binding {
namespace {

constexpr const char* kDecodeInput = "Failed to decode input: ";

using TextFn = Function<result::Text, arg::Text>;
using BytesFn = Function<result::Bytes, arg::Text>;
using RoomFn = Function<result::Room, arg::Text>;
using ListFn = Function<result::TextList, arg::Text>;
using RequestFn = Function<result::Bytes, arg::Text, arg::BytesObject>;
using ResponseFn = Function<result::Text, arg::Text, arg::BytesObject>;

// --- media insights rooms ---------------------------------------------------

namespace mi = kvl::media_insights;

std::string mi_create(const Stages&, std::string input) { return mi::data_room::FrontEnd::create_serialized(input); }
kvl::room_encoding::EncodedRoom mi_compile(const Stages&, std::string input) {
  return mi::data_room::FrontEnd::compile_serialized(input);
}
std::vector<std::string> mi_features(const Stages&, std::string input) {
  return mi::data_room::FrontEnd::features_serialized(input);
}
std::string mi_requirements(const Stages&, std::string input) {
  return mi::data_room::FrontEnd::requirements_serialized(input);
}
std::string mi_request(const Stages&, std::string input, std::string user_auth_serialized) {
  return mi::request::compile_serialized(input, user_auth_serialized);
}
std::string mi_response(const Stages&, std::string input, std::string gcg_response_serialized) {
  return mi::response::decompile_serialized(input, gcg_response_serialized);
}
// Reading reports the reader's error in its debug form behind the decode
// prefix; the conversion's own errors come behind the operation prefix.
std::string mi_upgrade(const Stages& s, std::string input) {
  auto vud = s.decode<kvl::json::Error>([&] { return kvl::json::from_text<mi::data_room::MediaInsightsVud>(input); });
  auto upgraded = mi::data_room::FrontEnd::convert_any_to_latest(std::move(vud));
  return s.encode<kvl::json::Error>([&] { return kvl::json::to_string(upgraded); });
}

constexpr RoomFn kMiCompile{"compile_media_insights_vud_serialized", {"input"},
                             {.fails = "Failed to compile Media Insights VUD: "}, mi_compile};
constexpr TextFn kMiCreate{"create_media_insights_vud_serialized", {"input"},
                           {.fails = "Failed to create Media Insights VUD: "}, mi_create};
constexpr ListFn kMiFeatures{"get_media_insights_vud_features_serialized", {"input"},
                             {.fails = "Failed to get features for MIDCR: "}, mi_features};
// input: JSON of a MediaInsightsRequest; user_auth_serialized: a
// length-delimited gcg::UserAuth.
constexpr RequestFn kMiRequest{"compile_media_insights_request_serialized", {"input", "user_auth_serialized"},
                               {.fails = "Failed to compile MIDCR request: "}, mi_request};
// input: JSON of the request the response answers; gcg_response_serialized:
// a length-delimited gcg::GcgResponse.
constexpr ResponseFn kMiResponse{"decompile_media_insights_response_serialized", {"input", "gcg_response_serialized"},
                                 {.fails = "Failed to decompile MIDCR response: "}, mi_response};
constexpr TextFn kMiUpgrade{"upgrade_media_insights_vud_to_latest",
                            {"input"},
                            {.decode = kDecodeInput,
                             .fails = "Failed to upgrade Media Insights VUD: ",
                             .encode = "Failed to encode Media Insights VUD: "},
                            mi_upgrade};
constexpr TextFn kMiRequirements{"get_media_insights_data_room_requirements_serialized", {"input"},
                                 {.fails = "Failed to get requirements for MIDCR: "}, mi_requirements};

// --- lookalike media rooms --------------------------------------------------

namespace lm = kvl::lookalike_media;

std::string lm_create(const Stages&, std::string input) { return lm::data_room::create_serialized(input); }
kvl::room_encoding::EncodedRoom lm_compile(const Stages&, std::string input) {
  return lm::data_room::compile_serialized(input);
}
std::vector<std::string> lm_features(const Stages&, std::string input) {
  return lm::data_room::features_serialized(input);
}
std::string lm_consumed_datasets(const Stages&, std::string input) {
  return lm::data_room::consumed_datasets_serialized(input);
}
std::string lm_request(const Stages&, std::string input, std::string user_auth_serialized) {
  return lm::request::compile_serialized(input, user_auth_serialized);
}
std::string lm_response(const Stages&, std::string input, std::string gcg_response_serialized) {
  return lm::response::decompile_serialized(input, gcg_response_serialized);
}

constexpr RoomFn kLmCompile{"compile_lookalike_media_data_room_serialized", {"input"},
                             {.fails = "Failed to compile LAL VUD: "}, lm_compile};
constexpr TextFn kLmCreate{"create_lookalike_media_data_room_serialized", {"input"},
                           {.fails = "Failed to create LAL VUD: "}, lm_create};
constexpr ListFn kLmFeatures{"get_lookalike_media_data_room_features_serialized", {"input"},
                             {.fails = "Failed to get features for LMDCR: "}, lm_features};
constexpr TextFn kLmConsumedDatasets{"get_lookalike_media_data_room_consumed_datasets_serialized",
                                     {"lm_vud_serialized"},
                                     {.fails = "Failed to get consumed datasets for LMDCR: "},
                                     lm_consumed_datasets};
constexpr RequestFn kLmRequest{"compile_lookalike_media_request_serialized", {"input", "user_auth_serialized"},
                               {.fails = "Failed to compile LMDCR request: "}, lm_request};
constexpr ResponseFn kLmResponse{"decompile_lookalike_media_response_serialized", {"input", "gcg_response_serialized"},
                                 {.fails = "Failed to decompile LMDCR response: "}, lm_response};

}  // namespace

void add_media_functions(Registry& r) {
  r.add<kMiCompile>();
  r.add<kMiCreate>();
  r.add<kMiFeatures>();
  r.add<kMiRequest>();
  r.add<kMiResponse>();
  r.add<kMiUpgrade>();
  r.add<kMiRequirements>();
  r.add<kLmCompile>();
  r.add<kLmCreate>();
  r.add<kLmFeatures>();
  r.add<kLmConsumedDatasets>();
  r.add<kLmRequest>();
  r.add<kLmResponse>();
}

}  // namespace kvl::binding
