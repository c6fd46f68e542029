// The room, interactive room, configuration and commit records of data
// science rooms, over the node model that a version's rooms hold. Every
// version has its own types (the version number is part of their names),
// so that a room, its commits and its context always name their version.
// M is the version that introduced the node model (2, 6 or 9): it names the
// commit kind, which all versions of one model share.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kvl/data_science/shared/kept_blocks.hpp"
#include "kvl/data_science/shared/records.hpp"
#include "kvl/json/json.hpp"
#include "kvl/versioned/range.hpp"

namespace kvl::data_science::shared {

// The first versions whose configurations have the empty-files, airlock
// and force-Spark switches.
inline constexpr unsigned kFirstEmptyFilesVersion = 5;
inline constexpr unsigned kFirstAirlockVersion = 6;
inline constexpr unsigned kFirstForceSparkVersion = 8;

template <class Node, unsigned M>
struct AddComputationCommitModel {
  Node node;
  std::vector<std::string> analysts;
  std::vector<EnclaveSpecification> enclaveSpecifications;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using S = AddComputationCommitModel;
    return record<S>(versioned::Name<"AddComputationCommitV", M>::value, field("node", &S::node),
                     field("analysts", &S::analysts), field("enclaveSpecifications", &S::enclaveSpecifications));
  }
  friend bool operator==(const AddComputationCommitModel&, const AddComputationCommitModel&) = default;
};

// What a commit does: it adds one computation.
template <class Node, unsigned M>
struct DataScienceCommitKindModel : std::variant<AddComputationCommitModel<Node, M>> {
  using std::variant<AddComputationCommitModel<Node, M>>::variant;
  using NodeType = Node;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<DataScienceCommitKindModel>(versioned::Name<"DataScienceCommitKindV", M>::value,
                                                         newtype_variant("addComputation", "AddComputation"));
  }
};

template <unsigned N, class Kind>
struct DataScienceCommitModel {
  std::string id;
  std::string name;
  std::string enclaveDataRoomId;
  std::string historyPin;
  Kind kind;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using S = DataScienceCommitModel;
    return record<S>(versioned::Name<"DataScienceCommitV", N>::value, field("id", &S::id), field("name", &S::name),
                     field("enclaveDataRoomId", &S::enclaveDataRoomId), field("historyPin", &S::historyPin),
                     field("kind", &S::kind));
  }
  friend bool operator==(const DataScienceCommitModel&, const DataScienceCommitModel&) = default;
};

// Versions before 8 have no "enableForceSparkValidation" key (before 6 no
// "enableAirlock", before 5 no "enableAllowEmptyFilesInValidation"); their
// records hold the missing switches as false, so that every version's
// compile reads them alike.
template <unsigned N, class Node>
struct DataScienceDataRoomConfigurationModel {
  std::string id;
  std::string title;
  std::string description;
  std::vector<Participant> participants;
  // Its storage reused by the thread from one room to the next.
  std::vector<Node, KeptBlockAllocator<Node>> nodes;
  bool enableDevelopment = false;
  std::string enclaveRootCertificatePem;
  std::vector<EnclaveSpecification> enclaveSpecifications;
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
    auto fields = [](auto... last) {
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
          field("enableSafePythonWorkerStacktrace", &S::enableSafePythonWorkerStacktrace), last...);
    };
    auto empty_files = field("enableAllowEmptyFilesInValidation", &S::enableAllowEmptyFilesInValidation);
    auto airlock = field("enableAirlock", &S::enableAirlock);
    if constexpr (N >= kFirstForceSparkVersion) {
      return fields(empty_files, airlock,
                    field("enableForceSparkValidation", &S::enableForceSparkValidation, defaulted));
    } else if constexpr (N >= kFirstAirlockVersion) {
      return fields(empty_files, airlock);
    } else if constexpr (N >= kFirstEmptyFilesVersion) {
      return fields(empty_files);
    } else {
      return fields();
    }
  }
  friend bool operator==(const DataScienceDataRoomConfigurationModel&,
                         const DataScienceDataRoomConfigurationModel&) = default;
};

template <unsigned N, class Node, class Kind>
struct InteractiveDataScienceDataRoomModel {
  DataScienceDataRoomConfigurationModel<N, Node> initialConfiguration;
  std::vector<DataScienceCommitModel<N, Kind>> commits;
  bool enableAutomergeFeature = false;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using S = InteractiveDataScienceDataRoomModel;
    return record<S>(versioned::Name<"InteractiveDataScienceDataRoomV", N>::value,
                     field("initialConfiguration", &S::initialConfiguration), field("commits", &S::commits),
                     field("enableAutomergeFeature", &S::enableAutomergeFeature));
  }
  friend bool operator==(const InteractiveDataScienceDataRoomModel&,
                         const InteractiveDataScienceDataRoomModel&) = default;
};

// {"static": configuration} or {"interactive": interactive room}.
template <unsigned N, class Node, class Kind>
struct DataScienceDataRoomModel : std::variant<DataScienceDataRoomConfigurationModel<N, Node>,
                                               InteractiveDataScienceDataRoomModel<N, Node, Kind>> {
  using Configuration = DataScienceDataRoomConfigurationModel<N, Node>;
  using Interactive = InteractiveDataScienceDataRoomModel<N, Node, Kind>;
  using Commit = DataScienceCommitModel<N, Kind>;
  using std::variant<Configuration, Interactive>::variant;
  static constexpr std::size_t kStatic = 0, kInteractive = 1;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<DataScienceDataRoomModel>(versioned::Name<"DataScienceDataRoomV", N>::value,
                                                       newtype_variant("static", "Static"),
                                                       newtype_variant("interactive", "Interactive"));
  }
};

}  // namespace kvl::data_science::shared

namespace kvl::data_science::shared {

// A room as a room of a later version whose records hold the same keys
// (the force-Spark switch aside), its nodes, and its commits' nodes, turned
// by `convert`; the force-Spark switch of the result is false. Never fails.
template <class To, class From, class Convert>
To convert_room(From room, Convert convert) {
  auto configuration = [&](typename From::Configuration from) {
    typename To::Configuration to;
    to.id = std::move(from.id);
    to.title = std::move(from.title);
    to.description = std::move(from.description);
    to.participants = std::move(from.participants);
    to.nodes.reserve(from.nodes.size());
    for (auto& node : from.nodes) to.nodes.push_back(convert(std::move(node)));
    to.enableDevelopment = from.enableDevelopment;
    to.enclaveRootCertificatePem = std::move(from.enclaveRootCertificatePem);
    to.enclaveSpecifications = std::move(from.enclaveSpecifications);
    to.vudSecretIdBase64 = std::move(from.vudSecretIdBase64);
    to.enableServersideWasmValidation = from.enableServersideWasmValidation;
    to.enableTestDatasets = from.enableTestDatasets;
    to.enablePostWorker = from.enablePostWorker;
    to.enableSqliteWorker = from.enableSqliteWorker;
    to.enableSafePythonWorkerStacktrace = from.enableSafePythonWorkerStacktrace;
    to.enableAllowEmptyFilesInValidation = from.enableAllowEmptyFilesInValidation;
    to.enableAirlock = from.enableAirlock;
    to.enableForceSparkValidation = false;
    return to;
  };
  if (auto* static_room = std::get_if<typename From::Configuration>(&room)) {
    return To(configuration(std::move(*static_room)));
  }
  auto& interactive = std::get<typename From::Interactive>(room);
  typename To::Interactive out;
  out.initialConfiguration = configuration(std::move(interactive.initialConfiguration));
  out.commits.reserve(interactive.commits.size());
  for (auto& commit : interactive.commits) {
    auto& add = std::get<0>(commit.kind);
    auto& to = out.commits.emplace_back();
    to.id = std::move(commit.id);
    to.name = std::move(commit.name);
    to.enclaveDataRoomId = std::move(commit.enclaveDataRoomId);
    to.historyPin = std::move(commit.historyPin);
    auto& to_add = to.kind.template emplace<0>();
    to_add.node = convert(std::move(add.node));
    to_add.analysts = std::move(add.analysts);
    to_add.enclaveSpecifications = std::move(add.enclaveSpecifications);
  }
  out.enableAutomergeFeature = interactive.enableAutomergeFeature;
  return To(std::move(out));
}

}  // namespace kvl::data_science::shared
