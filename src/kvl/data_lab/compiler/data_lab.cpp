#include "kvl/data_lab/compiler/data_lab.hpp"

#include <unordered_set>
#include <utility>

#include "kvl/data_lab/compile.hpp"
#include "kvl/error/error.hpp"
#include "kvl/json/json.hpp"
#include "kvl/proto/arena.hpp"
#include "kvl/proto/codec.hpp"

namespace kvl::data_lab::compiler {
namespace {

template <class T>
T parse(std::string_view text) {
  try {
    return json::from_text<T>(text);
  } catch (const json::Error& e) {
    throw error::CompileError(e);
  }
}

template <class T>
std::string write(const T& value) {
  try {
    return json::to_string(value);
  } catch (const json::Error& e) {
    throw error::CompileError(e);
  }
}

// The compute of payload version N: the same version, the same fields.
template <std::size_t... I>
KnownDataLabCompute compute_of(const CreateDataLab& payload, std::index_sequence<I...>) {
  KnownDataLabCompute compute;
  const DataLabComputeFields& fields = payload.fields();
  ((payload.index() == I ? (void)(compute = KnownDataLabCompute(std::in_place_index<I>,
                                                                DataLabComputeVersion<I>{fields}))
                         : void()),
   ...);
  return compute;
}

feature::RequirementFlag dataset_flag(const char* name) {
  return feature::RequirementFlag{name, feature::RequirementFlagValue::dataset()};
}

}  // namespace

DataLab parse_data_lab(std::string_view text) { return parse<DataLab>(text); }

DataLab new_data_lab(const CreateDataLab& payload) {
  const CreateDataLabFields& fields = payload.fields();
  DataLabInner data_lab;
  if (payload.version() >= 4 && fields.forceSparkValidation) data_lab.features.emplace_back("FORCE_SPARK_VALIDATION");
  if (payload.version() >= 7 && fields.dropInvalidRows) data_lab.features.emplace_back("DROP_INVALID_ROWS");

  auto& offered = data_lab.provides.optional;
  offered.push_back(dataset_flag("MATCHING_DATA"));
  offered.push_back(feature::RequirementFlag::from_matching_id_format(fields.matchingIdFormat));
  offered.push_back(feature::RequirementFlag::from_matching_id_hashing_algorithm(fields.matchingIdHashingAlgorithm));
  if (fields.hasSegments) offered.push_back(dataset_flag("SEGMENTS_DATA"));
  if (fields.hasDemographics) offered.push_back(dataset_flag("DEMOGRAPHICS_DATA"));
  if (fields.hasEmbeddings) offered.push_back(dataset_flag("EMBEDDINGS_DATA"));

  data_lab.compute = DataLabCompute(
      compute_of(payload, std::make_index_sequence<std::variant_size_v<CreateDataLab::variant>>{}));
  return DataLab(std::move(data_lab));
}

data_room::DataRoom compile_data_lab(const DataLab& stored) {
  const DataLabInner& data_lab = stored.inner();
  const KnownDataLabCompute* compute = data_lab.compute.known();
  if (compute == nullptr) throw error::CompileError(kUnknownComputeVersion);
  std::unordered_set<std::string> features(data_lab.features.begin(), data_lab.features.end());
  return compile_compute(compute->version(), compute->fields(), std::move(features), data_lab.provides);
}

room_encoding::EncodedRoom compile_data_lab_encoded(const DataLab& stored) {
  const DataLabInner& data_lab = stored.inner();
  const KnownDataLabCompute* compute = data_lab.compute.known();
  if (compute == nullptr) throw error::CompileError(kUnknownComputeVersion);
  std::unordered_set<std::string> features(data_lab.features.begin(), data_lab.features.end());
  return compile_compute_encoded(compute->version(), compute->fields(), std::move(features), data_lab.provides);
}

void update_enclave_specifications(DataLab& data_lab, EnclaveSpecification driver, EnclaveSpecification python,
                                   std::string root_certificate_pem) {
  KnownDataLabCompute* compute = data_lab.inner().compute.known();
  if (compute == nullptr) throw error::CompileError(kUnknownComputeVersion);
  DataLabComputeFields& fields = compute->fields();
  fields.driverEnclaveSpecification = std::move(driver);
  fields.pythonEnclaveSpecification = std::move(python);
  fields.authenticationRootCertificatePem = std::move(root_certificate_pem);
}

room_encoding::EncodedRoom compile_data_lab_encoded(std::string_view data_lab) {
  // As a room compile: the messages it builds are cut from a few arena
  // chunks.
  proto::detail::MessageArena arena;
  return compile_data_lab_encoded(parse_data_lab(data_lab));
}

std::string compile_data_lab_serialized(std::string_view data_lab) {
  return compile_data_lab_encoded(data_lab).to_string();
}

std::string create_data_lab_serialized(std::string_view payload) {
  return write(new_data_lab(parse<CreateDataLab>(payload)));
}

std::vector<std::string> get_data_lab_features_serialized(std::string_view data_lab) {
  return std::move(parse_data_lab(data_lab).inner().features);
}

std::string update_enclave_specifications_serialized(std::string_view data_lab, std::string_view driver_spec,
                                                     std::string_view python_spec,
                                                     std::string root_certificate_pem) {
  DataLab lab = parse_data_lab(data_lab);
  EnclaveSpecification driver = parse<EnclaveSpecification>(driver_spec);
  EnclaveSpecification python = parse<EnclaveSpecification>(python_spec);
  update_enclave_specifications(lab, std::move(driver), std::move(python), std::move(root_certificate_pem));
  return write(lab);
}

}  // namespace kvl::data_lab::compiler

// The JSON reading and writing steps of the records declared in records.hpp,
// made once here for every file that reads or writes them.
KVL_JSON_STEPS_HERE(kvl::data_lab::compiler::EnclaveSpecification);
KVL_JSON_STEPS_HERE(kvl::data_lab::compiler::KnownDataLabCompute);
KVL_JSON_STEPS_HERE(kvl::data_lab::compiler::DataLabCompute);
KVL_JSON_STEPS_HERE(kvl::data_lab::compiler::DataLabInner);
KVL_JSON_STEPS_HERE(kvl::data_lab::compiler::DataLab);
KVL_JSON_STEPS_HERE(kvl::data_lab::compiler::CreateDataLab);
