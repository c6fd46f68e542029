// The stored forms of a data lab: its enclave specifications, the compute of
// every version ("v0" to "v15"), the data lab itself ({"v0": body}, like the
// stored media rooms) and the payload it is created from. Every version's
// compute has the same nine fields; the versions differ only in how they
// compile (kvl/data_lab/versions.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kvl/feature/requirements.hpp"
#include "kvl/format_types/format_types.hpp"
#include "kvl/json/json.hpp"

namespace kvl::data_lab::compiler {

// The newest compute version; versions run from 0 to this one.
inline constexpr unsigned kLatestComputeVersion = 15;

// One enclave the data lab runs on.
struct EnclaveSpecification {
  std::string id;
  // Base64 of a length-delimited attestation::AttestationSpecification.
  std::string attestationProtoBase64;
  std::uint32_t workerProtocol = 0;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<EnclaveSpecification>("EnclaveSpecification", field("id", &EnclaveSpecification::id),
                                        field("attestationProtoBase64", &EnclaveSpecification::attestationProtoBase64),
                                        field("workerProtocol", &EnclaveSpecification::workerProtocol));
  }
};

// The nine fields of a compute, the same in every version.
struct DataLabComputeFields {
  std::string id;
  std::string name;
  std::string publisherEmail;
  std::uint64_t numEmbeddings = 0;
  format_types::v0::FormatType matchingIdFormat = format_types::v0::FormatType::String;
  std::optional<format_types::v0::HashingAlgorithm> matchingIdHashingAlgorithm;
  std::string authenticationRootCertificatePem;
  EnclaveSpecification driverEnclaveSpecification;
  EnclaveSpecification pythonEnclaveSpecification;
};

namespace detail {
inline constexpr std::array<const char*, kLatestComputeVersion + 1> kComputeNames = {
    "DataLabComputeV0",  "DataLabComputeV1",  "DataLabComputeV2",  "DataLabComputeV3",
    "DataLabComputeV4",  "DataLabComputeV5",  "DataLabComputeV6",  "DataLabComputeV7",
    "DataLabComputeV8",  "DataLabComputeV9",  "DataLabComputeV10", "DataLabComputeV11",
    "DataLabComputeV12", "DataLabComputeV13", "DataLabComputeV14", "DataLabComputeV15"};
inline constexpr std::array<const char*, kLatestComputeVersion + 1> kPayloadNames = {
    "CreateDataLabV0",  "CreateDataLabV1",  "CreateDataLabV2",  "CreateDataLabV3",
    "CreateDataLabV4",  "CreateDataLabV5",  "CreateDataLabV6",  "CreateDataLabV7",
    "CreateDataLabV8",  "CreateDataLabV9",  "CreateDataLabV10", "CreateDataLabV11",
    "CreateDataLabV12", "CreateDataLabV13", "CreateDataLabV14", "CreateDataLabV15"};

// The nine compute fields, in their order, followed by `extra`.
template <class T, class... Extra>
constexpr auto compute_record(const char* name, Extra... extra) {
  using namespace kvl::json;
  using F = DataLabComputeFields;
  return record<T>(name, field("id", &F::id), field("name", &F::name), field("publisherEmail", &F::publisherEmail),
                   field("numEmbeddings", &F::numEmbeddings), field("matchingIdFormat", &F::matchingIdFormat),
                   field("matchingIdHashingAlgorithm", &F::matchingIdHashingAlgorithm),
                   field("authenticationRootCertificatePem", &F::authenticationRootCertificatePem),
                   field("driverEnclaveSpecification", &F::driverEnclaveSpecification),
                   field("pythonEnclaveSpecification", &F::pythonEnclaveSpecification), extra...);
}
}  // namespace detail

// The compute of version N (DataLabComputeV0 ... DataLabComputeV15).
template <unsigned N>
struct DataLabComputeVersion : DataLabComputeFields {
  static constexpr unsigned version = N;
  static constexpr auto kvl_json() { return detail::compute_record<DataLabComputeVersion>(detail::kComputeNames[N]); }
};

// {"v0": {...}} ... {"v15": {...}}; alternative i is version i.
struct KnownDataLabCompute
    : std::variant<DataLabComputeVersion<0>, DataLabComputeVersion<1>, DataLabComputeVersion<2>,
                   DataLabComputeVersion<3>, DataLabComputeVersion<4>, DataLabComputeVersion<5>,
                   DataLabComputeVersion<6>, DataLabComputeVersion<7>, DataLabComputeVersion<8>,
                   DataLabComputeVersion<9>, DataLabComputeVersion<10>, DataLabComputeVersion<11>,
                   DataLabComputeVersion<12>, DataLabComputeVersion<13>, DataLabComputeVersion<14>,
                   DataLabComputeVersion<15>> {
  using variant::variant;

  unsigned version() const noexcept { return static_cast<unsigned>(index()); }
  const DataLabComputeFields& fields() const {
    return std::visit([](const DataLabComputeFields& f) -> const DataLabComputeFields& { return f; }, *this);
  }
  DataLabComputeFields& fields() {
    return std::visit([](DataLabComputeFields& f) -> DataLabComputeFields& { return f; }, *this);
  }

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<KnownDataLabCompute>(
        "DataLabCompute", newtype_variant("v0", "V0"), newtype_variant("v1", "V1"), newtype_variant("v2", "V2"),
        newtype_variant("v3", "V3"), newtype_variant("v4", "V4"), newtype_variant("v5", "V5"),
        newtype_variant("v6", "V6"), newtype_variant("v7", "V7"), newtype_variant("v8", "V8"),
        newtype_variant("v9", "V9"), newtype_variant("v10", "V10"), newtype_variant("v11", "V11"),
        newtype_variant("v12", "V12"), newtype_variant("v13", "V13"), newtype_variant("v14", "V14"),
        newtype_variant("v15", "V15"));
  }
};

// A stored compute: a known version, or unknown when it does not read as
// one (kept as nothing, written back as null, refused when used).
struct DataLabCompute : std::variant<KnownDataLabCompute, kvl::json::Ignored> {
  using variant::variant;

  const KnownDataLabCompute* known() const noexcept { return std::get_if<0>(this); }
  KnownDataLabCompute* known() noexcept { return std::get_if<0>(this); }

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return untagged<DataLabCompute>("DataLabCompute", newtype_variant("", "Known"), newtype_variant("", "Unknown"));
  }
};

// The body of a stored data lab: the feature names its compilers test, the
// requirement flags it provides to the rooms it feeds, and its compute.
struct DataLabInner {
  std::vector<std::string> features;
  kvl::feature::Requirements provides;
  DataLabCompute compute;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<DataLabInner>("DataLabInner", field("features", &DataLabInner::features),
                                field("provides", &DataLabInner::provides), field("compute", &DataLabInner::compute));
  }
};

// The stored data lab, {"v0": body}: its only variant is "v0".
struct DataLab : std::variant<DataLabInner> {
  using variant::variant;

  const DataLabInner& inner() const { return std::get<0>(*this); }
  DataLabInner& inner() { return std::get<0>(*this); }

  // The flags the data lab provides; the media rooms' compatibility rules
  // take them as the provided side.
  const kvl::feature::Requirements& provided_requirements() const noexcept { return std::get<0>(*this).provides; }

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<DataLab>("DataLab", newtype_variant("v0", "V0"));
  }
};

// What a creation payload holds besides the compute fields.
struct CreateDataLabFields : DataLabComputeFields {
  // The optional datasets the data lab provides (the users, or matching,
  // dataset is always provided).
  bool hasSegments = false;
  bool hasDemographics = false;
  bool hasEmbeddings = false;
  // Read from payload version 4 on.
  bool forceSparkValidation = false;
  // Read from payload version 7 on.
  bool dropInvalidRows = false;
};

// Payload version N creates a compute of version N.
template <unsigned N>
struct CreateDataLabVersion : CreateDataLabFields {
  static constexpr unsigned version = N;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using F = CreateDataLabFields;
    constexpr const char* name = detail::kPayloadNames[N];
    auto segments = field("hasSegments", &F::hasSegments, defaulted);
    auto demographics = field("hasDemographics", &F::hasDemographics, defaulted);
    auto embeddings = field("hasEmbeddings", &F::hasEmbeddings, defaulted);
    if constexpr (N >= 7) {
      return detail::compute_record<CreateDataLabVersion>(
          name, segments, demographics, embeddings, field("forceSparkValidation", &F::forceSparkValidation, defaulted),
          field("dropInvalidRows", &F::dropInvalidRows, defaulted));
    } else if constexpr (N >= 4) {
      return detail::compute_record<CreateDataLabVersion>(
          name, segments, demographics, embeddings, field("forceSparkValidation", &F::forceSparkValidation, defaulted));
    } else {
      return detail::compute_record<CreateDataLabVersion>(name, segments, demographics, embeddings);
    }
  }
};

// {"v0": {...}} ... {"v15": {...}}; alternative i is payload version i.
struct CreateDataLab
    : std::variant<CreateDataLabVersion<0>, CreateDataLabVersion<1>, CreateDataLabVersion<2>,
                   CreateDataLabVersion<3>, CreateDataLabVersion<4>, CreateDataLabVersion<5>,
                   CreateDataLabVersion<6>, CreateDataLabVersion<7>, CreateDataLabVersion<8>,
                   CreateDataLabVersion<9>, CreateDataLabVersion<10>, CreateDataLabVersion<11>,
                   CreateDataLabVersion<12>, CreateDataLabVersion<13>, CreateDataLabVersion<14>,
                   CreateDataLabVersion<15>> {
  using variant::variant;

  unsigned version() const noexcept { return static_cast<unsigned>(index()); }
  const CreateDataLabFields& fields() const {
    return std::visit([](const CreateDataLabFields& f) -> const CreateDataLabFields& { return f; }, *this);
  }

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<CreateDataLab>(
        "CreateDataLab", newtype_variant("v0", "V0"), newtype_variant("v1", "V1"), newtype_variant("v2", "V2"),
        newtype_variant("v3", "V3"), newtype_variant("v4", "V4"), newtype_variant("v5", "V5"),
        newtype_variant("v6", "V6"), newtype_variant("v7", "V7"), newtype_variant("v8", "V8"),
        newtype_variant("v9", "V9"), newtype_variant("v10", "V10"), newtype_variant("v11", "V11"),
        newtype_variant("v12", "V12"), newtype_variant("v13", "V13"), newtype_variant("v14", "V14"),
        newtype_variant("v15", "V15"));
  }
};

}  // namespace kvl::data_lab::compiler

// Read and written by the steps made in data_lab.cpp.
KVL_JSON_STEPS_ELSEWHERE(kvl::data_lab::compiler::EnclaveSpecification);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_lab::compiler::KnownDataLabCompute);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_lab::compiler::DataLabCompute);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_lab::compiler::DataLabInner);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_lab::compiler::DataLab);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_lab::compiler::CreateDataLab);
