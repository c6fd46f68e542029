// The data lab functions: six wrappers around the data-lab front end (the
// compatibility check against audience builder rooms lives with the audience
// builder functions) and the two node-name look-ups.
#include <array>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "functions.hpp"
#include "kvl/data_lab/compiler/compatibility.hpp"
#include "kvl/data_lab/compiler/data_lab.hpp"

namespace kvl::binding {
namespace {

constexpr const char* kCompatibility = "Failed to perform compatibility check: ";

// --- the node-name look-ups -------------------------------------------------

// The flag that switches a data lab to the node names of the media rooms.
constexpr std::string_view kNodeNamesFlag = "MDCR_DATA_NODE_NAMES";

struct NodeNames {
  const char* with_flag;
  const char* without_flag;
};
// By DataLabNode value - 1.
constexpr std::array<NodeNames, 5> kNodeNames = {{
    {"matching", "dataset_users"},
    {"segments", "dataset_segments"},
    {"demographics", "dataset_demographics"},
    {"embeddings", "dataset_embeddings"},
    {"publisher_data_statistics", "publisher_data_statistics"},
}};

std::string node_id(const Stages&, DataLabNode input, std::vector<std::string> flags) {
  bool flag = false;
  for (const auto& f : flags) flag = flag || f == kNodeNamesFlag;
  const NodeNames& names = kNodeNames[static_cast<std::size_t>(input) - 1];
  return flag ? names.with_flag : names.without_flag;
}
constexpr Function<result::Text, arg::Node, arg::TextList> kNodeId{"get_data_lab_node_id", {"input", "flags"}, {},
                                                                   node_id};

std::string node_name_of_data_type(const Stages&, std::string input) {
  static const std::unordered_map<std::string_view, const char*> names = {
      {"MATCHING_DATA", "matching"},
      {"SEGMENTS_DATA", "segments"},
      {"DEMOGRAPHICS_DATA", "demographics"},
      {"EMBEDDINGS_DATA", "embeddings"},
  };
  auto it = names.find(input);
  return it == names.end() ? "Unknown" : it->second;
}
constexpr Function<result::Text, arg::Text> kNodeNameOfDataType{
    "get_lookalike_media_node_names_from_data_lab_data_type", {"input"}, {}, node_name_of_data_type};

// --- the front-end wrappers -------------------------------------------------
// Each hands its texts unparsed to the data-lab front end, whose
// CompileError becomes OSError behind the function's prefix.

namespace front_end = kvl::data_lab::compiler;

// serialized_data_lab: JSON of a DataLab; the room: JSON of the room of
// its family. Both are parsed, the data lab first.
bool compatible_with_lookalike(const Stages&, std::string data_lab, std::string room) {
  return front_end::is_data_lab_compatible_with_lookalike_media_vud_serialized(data_lab, room);
}
bool compatible_with_media_insights(const Stages&, std::string data_lab, std::string room) {
  return front_end::is_data_lab_compatible_with_media_insights_vud_serialized(data_lab, room);
}

// input: JSON of a DataLab.
kvl::room_encoding::EncodedRoom compile_data_lab(const Stages&, std::string input) {
  return front_end::compile_data_lab_encoded(input);
}

// input: JSON of a CreateDataLab.
std::string create_data_lab(const Stages&, std::string input) { return front_end::create_data_lab_serialized(input); }

// input: JSON of a DataLab.
std::vector<std::string> data_lab_features(const Stages&, std::string input) {
  return front_end::get_data_lab_features_serialized(input);
}
constexpr Function<result::Room, arg::Text> kCompile{
    "compile_data_lab_serialized", {"input"}, {.fails = "Failed to compile DataLab: "}, compile_data_lab};

constexpr Function<result::Text, arg::Text> kCreate{
    "create_data_lab_serialized", {"input"}, {.fails = "Failed to create DataLab: "}, create_data_lab};

constexpr Function<result::TextList, arg::Text> kFeatures{
    "get_data_lab_features_serialized", {"input"}, {.fails = "Failed to get features for DataLab: "},
    data_lab_features};

constexpr Function<result::Boolean, arg::Text, arg::Text> kCompatibleWithLookalike{
    "is_data_lab_compatible_with_lookalike_media_vud_serialized",
    {"serialized_data_lab", "serialized_lm_vud"},
    {.fails = kCompatibility},
    compatible_with_lookalike};

constexpr Function<result::Boolean, arg::Text, arg::Text> kCompatibleWithMediaInsights{
    "is_data_lab_compatible_with_media_insights_vud_serialized",
    {"serialized_data_lab", "serialized_mi_vud"},
    {.fails = kCompatibility},
    compatible_with_media_insights};

// data_lab: JSON of a DataLab; driver_spec, python_spec: JSON of one
// EnclaveSpecification each; root_certificate_pem: PEM text, not parsed.
std::string update_enclave_specifications(const Stages&, std::string data_lab, std::string driver_spec,
                                          std::string python_spec, std::string root_certificate_pem) {
  return front_end::update_enclave_specifications_serialized(data_lab, driver_spec, python_spec,
                                                             std::move(root_certificate_pem));
}
constexpr Function<result::Text, arg::Text, arg::Text, arg::Text, arg::Text> kUpdateEnclaveSpecifications{
    "update_data_lab_enclave_specifications_serialized",
    {"data_lab", "driver_spec", "python_spec", "root_certificate_pem"},
    {.fails = "Failed to update DataLab: "},
    update_enclave_specifications};

}  // namespace

void add_data_lab_functions(Registry& r) {
  r.add<kCompile>();
  r.add<kNodeId>();
  r.add<kCreate>();
  r.add<kFeatures>();
  r.add<kCompatibleWithLookalike>();
  r.add<kUpdateEnclaveSpecifications>();
  r.add<kNodeNameOfDataType>();
  r.add<kCompatibleWithMediaInsights>();
}

}  // namespace kvl::binding
