// Room, interactive room, configuration and commit records of the rooms of
// the version-9 node model (versions 9 to 16). The versions share one shape;
// each has its own types, so that a room, its commits and its context always
// name their version.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kvl/data_science/shared/kept_blocks.hpp"
#include "kvl/data_science/shared/records.hpp"
#include "kvl/data_science/node_model_v9/commit_kind.hpp"
#include "kvl/data_science/node_model_v9/node.hpp"
#include "kvl/json/json.hpp"
#include "kvl/versioned/range.hpp"

namespace kvl::data_science::node_model_v9 {

inline constexpr unsigned kFirstVersion = 9;

template <unsigned N>
struct DataScienceCommitModel {
  static_assert(N >= kFirstVersion);
  std::string id;
  std::string name;
  std::string enclaveDataRoomId;
  std::string historyPin;
  node_model_v9::DataScienceCommitKindV9 kind;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using S = DataScienceCommitModel;
    return record<S>(versioned::Name<"DataScienceCommitV", N>::value, field("id", &S::id), field("name", &S::name),
                     field("enclaveDataRoomId", &S::enclaveDataRoomId), field("historyPin", &S::historyPin),
                     field("kind", &S::kind));
  }
  friend bool operator==(const DataScienceCommitModel&, const DataScienceCommitModel&) = default;
};

template <unsigned N>
struct DataScienceDataRoomConfigurationModel {
  static_assert(N >= kFirstVersion);
  std::string id;
  std::string title;
  std::string description;
  std::vector<data_science::shared::Participant> participants;
  // Its storage reused by the thread from one room to the next.
  std::vector<NodeV9, data_science::shared::KeptBlockAllocator<NodeV9>> nodes;
  bool enableDevelopment = false;
  std::string enclaveRootCertificatePem;
  std::vector<data_science::shared::EnclaveSpecification> enclaveSpecifications;
  std::optional<std::string> vudSecretIdBase64;
  bool enableServersideWasmValidation = false;
  bool enableTestDatasets = false;
  bool enablePostWorker = false;
  bool enableSqliteWorker = false;
  bool enableSafePythonWorkerStacktrace = false;
  bool enableAllowEmptyFilesInValidation = false;
  bool enableAirlock = false;
  bool enableForceSparkValidation = false;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using S = DataScienceDataRoomConfigurationModel;
    return record<S>(versioned::Name<"DataScienceDataRoomConfigurationV", N>::value,
        field("id", &S::id),
        field("title", &S::title),
        field("description", &S::description),
        field("participants", &S::participants),
        field("nodes", &S::nodes),
        field("enableDevelopment", &S::enableDevelopment),
        field("enclaveRootCertificatePem", &S::enclaveRootCertificatePem),
        field("enclaveSpecifications", &S::enclaveSpecifications),
        field("vudSecretIdBase64", &S::vudSecretIdBase64),
        field("enableServersideWasmValidation", &S::enableServersideWasmValidation),
        field("enableTestDatasets", &S::enableTestDatasets),
        field("enablePostWorker", &S::enablePostWorker),
        field("enableSqliteWorker", &S::enableSqliteWorker),
        field("enableSafePythonWorkerStacktrace", &S::enableSafePythonWorkerStacktrace),
        field("enableAllowEmptyFilesInValidation", &S::enableAllowEmptyFilesInValidation),
        field("enableAirlock", &S::enableAirlock),
        field("enableForceSparkValidation", &S::enableForceSparkValidation, defaulted));
  }
  friend bool operator==(const DataScienceDataRoomConfigurationModel&,
                         const DataScienceDataRoomConfigurationModel&) = default;
};

template <unsigned N>
struct InteractiveDataScienceDataRoomModel {
  DataScienceDataRoomConfigurationModel<N> initialConfiguration;
  std::vector<DataScienceCommitModel<N>> commits;
  bool enableAutomergeFeature = false;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using S = InteractiveDataScienceDataRoomModel;
    return record<S>(versioned::Name<"InteractiveDataScienceDataRoomV", N>::value, field("initialConfiguration", &S::initialConfiguration),
                     field("commits", &S::commits), field("enableAutomergeFeature", &S::enableAutomergeFeature));
  }
  friend bool operator==(const InteractiveDataScienceDataRoomModel&,
                         const InteractiveDataScienceDataRoomModel&) = default;
};

// {"static": configuration} or {"interactive": interactive room}.
template <unsigned N>
struct DataScienceDataRoomModel
    : std::variant<DataScienceDataRoomConfigurationModel<N>, InteractiveDataScienceDataRoomModel<N>> {
  using std::variant<DataScienceDataRoomConfigurationModel<N>, InteractiveDataScienceDataRoomModel<N>>::variant;
  static constexpr std::size_t kStatic = 0, kInteractive = 1;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<DataScienceDataRoomModel>(versioned::Name<"DataScienceDataRoomV", N>::value,
                                                       newtype_variant("static", "Static"),
                                                       newtype_variant("interactive", "Interactive"));
  }
};

}  // namespace kvl::data_science::node_model_v9
