// The audience builder functions (seven on whole rooms, three on one audience
// among a list of audience definitions) and the data lab's compatibility
// check against an audience builder room.
#include <string>
#include <utility>
#include <vector>

#include "functions.hpp"
#include "kvl/ab_media/audience/dependencies.hpp"
#include "kvl/ab_media/audience/payloads.hpp"
#include "kvl/ab_media/data_room/data_room.hpp"
#include "kvl/ab_media/request/compile.hpp"
#include "kvl/ab_media/response/response.hpp"
#include "kvl/data_lab/compiler/compatibility.hpp"
#include "kvl/json/json.hpp"

namespace kvl::binding {
namespace {

// Whole messages of the audience functions, without an operation prefix.
constexpr const char* kConvertAudience = "Failed to convert audience";
constexpr const char* kSerializeParameterPayloads = "Failed to serialize parameter payloads";

// The `audiences` argument as audience values: each text is read whole; the
// first that does not read (the reader throws ParseError) ends the
// conversion with the whole message "Failed to convert audience", keeping
// neither the reader's text nor the item's position.
template <class Audience, class ParseError, class Parse>
std::vector<Audience> to_audience_vec(const std::vector<std::string>& texts, Parse&& parse) {
  std::vector<Audience> audiences;
  audiences.reserve(texts.size());
  for (const auto& text : texts) {
    try {
      audiences.push_back(parse(text));
    } catch (const ParseError&) {
      throw CompilerPyError(kConvertAudience);
    }
  }
  return audiences;
}

namespace room = kvl::ab_media::data_room;

kvl::room_encoding::EncodedRoom compile_body(const Stages&, std::string input) {
  return room::FrontEnd::compile_serialized(input);
}
std::string create_body(const Stages&, std::string input) { return room::FrontEnd::create_serialized(input); }
std::vector<std::string> features_body(const Stages&, std::string input) {
  return room::FrontEnd::features_serialized(input);
}
std::string requirements_body(const Stages&, std::string input) {
  return room::FrontEnd::requirements_serialized(input);
}
std::string upgrade_body(const Stages& s, std::string input) {
  auto vud = s.decode<kvl::json::Error>([&] { return kvl::json::from_text<room::AbMediaVud>(input); });
  auto upgraded = room::FrontEnd::convert_any_to_latest(std::move(vud));
  return s.encode<kvl::json::Error>([&] { return kvl::json::to_string(upgraded); });
}
std::string request_body(const Stages&, std::string input, std::string user_auth_serialized) {
  return kvl::ab_media::request::compile_serialized(input, user_auth_serialized);
}
std::string response_body(const Stages&, std::string input, std::string gcg_response_serialized) {
  return kvl::ab_media::response::decompile_serialized(input, gcg_response_serialized);
}
bool check_body(const Stages&, std::string serialized_data_lab, std::string serialized_ab_media_vud) {
  return kvl::data_lab::compiler::is_data_lab_compatible_with_ab_media_vud_serialized(serialized_data_lab,
                                                                                     serialized_ab_media_vud);
}

using TextFn = Function<result::Text, arg::Text>;
using RequestFn = Function<result::Bytes, arg::Text, arg::BytesObject>;

// --- whole rooms ------------------------------------------------------------

constexpr Function<result::Room, arg::Text> kCompile{
    "compile_ab_media_vud_serialized", {"input"}, {.fails = "Failed to compile Audience Builder VUD: "}, compile_body};
constexpr TextFn kCreate{"create_ab_media_vud_serialized", {"input"},
                         {.fails = "Failed to create Audience Builder VUD: "}, create_body};
constexpr Function<result::Boolean, arg::Text, arg::Text> kCompatible{
    "is_data_lab_compatible_with_ab_media_vud_serialized",
    {"serialized_data_lab", "serialized_ab_media_vud"},
    {.fails = "Failed to perform compatibility check: "},
    check_body};
constexpr Function<result::TextList, arg::Text> kFeatures{
    "get_ab_media_vud_features_serialized", {"input"},
    {.fails = "Failed to get features for Audience Builder VUD: "}, features_body};
constexpr RequestFn kRequest{"compile_ab_media_request_serialized", {"input", "user_auth_serialized"},
                             {.fails = "Failed to compile Audience Builder request: "}, request_body};
constexpr Function<result::Text, arg::Text, arg::BytesObject> kResponse{
    "decompile_ab_media_response_serialized", {"input", "gcg_response_serialized"},
    {.fails = "Failed to decompile Audience Builder response: "}, response_body};
constexpr TextFn kUpgrade{"upgrade_ab_media_vud_to_latest",
                          {"input"},
                          {.decode = "Failed to decode input: ",
                           .fails = "Failed to upgrade Audience Builder VUD: ",
                           .encode = "Failed to encode Audience Builder VUD: "},
                          upgrade_body};
constexpr TextFn kRequirements{"get_ab_media_data_room_requirements_serialized", {"input"},
                               {.fails = "Failed to get requirements for Audience Builder VUD: "}, requirements_body};

// --- one audience among a list ----------------------------------------------
// target_ref: the id of the audience asked about (plain text); audiences:
// the JSON text of one audience definition each.

using kvl::ab_media::audience::Audience;
using kvl::ab_media::audience::DependencyError;

std::vector<Audience> audiences_of(const std::vector<std::string>& texts) {
  return to_audience_vec<Audience, kvl::json::Error>(texts,
                                                      [](const std::string& t) { return kvl::json::from_text<Audience>(t); });
}

std::string parameter_payloads(const Stages& s, std::string target_ref, std::vector<std::string> audiences) {
  auto list = audiences_of(audiences);
  auto payloads = s.operation<DependencyError>(
      [&] { return kvl::ab_media::audience::get_parameter_payloads(target_ref, list); });
  try {
    return kvl::json::to_string(payloads);
  } catch (const kvl::json::Error&) {
    throw CompilerPyError(kSerializeParameterPayloads);
  }
}
bool depends_on_lookalike(const Stages& s, std::string target_ref, std::vector<std::string> audiences) {
  auto list = audiences_of(audiences);
  return s.operation<DependencyError>(
      [&] { return kvl::ab_media::audience::does_audience_depend_on_lookalike_audience(target_ref, list); });
}
std::vector<std::string> dependencies(const Stages& s, std::string target_ref, std::vector<std::string> audiences) {
  auto list = audiences_of(audiences);
  return s.operation<DependencyError>(
      [&] { return kvl::ab_media::audience::get_audience_dependencies(target_ref, list); });
}

constexpr Function<result::Text, arg::Text, arg::TextList> kParameterPayloads{
    "get_parameter_payloads", {"target_ref", "audiences"}, {.fails = "Failed to get parameter payloads: "},
    parameter_payloads};
constexpr Function<result::Boolean, arg::Text, arg::TextList> kDependsOnLookalike{
    "does_audience_depend_on_lookalike_audience",
    {"target_ref", "audiences"},
    {.fails = "Failed to determine if audience depends on lookalike audience for Audience Builder VUD: "},
    depends_on_lookalike};
constexpr Function<result::TextList, arg::Text, arg::TextList> kDependencies{
    "get_audience_dependencies", {"target_ref", "audiences"}, {.fails = "Failed to get audience dependencies: "},
    dependencies};

}  // namespace

void add_ab_media_functions(Registry& r) {
  r.add<kCompile>();
  r.add<kCreate>();
  r.add<kCompatible>();
  r.add<kFeatures>();
  r.add<kRequest>();
  r.add<kResponse>();
  r.add<kUpgrade>();
  r.add<kRequirements>();
  r.add<kParameterPayloads>();
  r.add<kDependsOnLookalike>();
  r.add<kDependencies>();
}

}  // namespace kvl::binding
