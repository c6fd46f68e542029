// The node model of data science rooms of versions 6 to 8: a leaf or one of
// eleven computation kinds (the seven of the version-2 model, then preview,
// the AWS import and export connectors and the dataset sink), with the
// records of those versions' rooms and commits.
#pragma once

#include <string>
#include <variant>

#include "kvl/data_science/node_model_v2/node.hpp"
#include "kvl/data_science/node_model_v6/node.hpp"
#include "kvl/data_science/shared/records.hpp"
#include "kvl/data_science/shared/room_records.hpp"
#include "kvl/json/json.hpp"

namespace kvl::data_science::node_model_v6 {

namespace ds = ::kvl::data_science;

inline constexpr unsigned kFirstVersion = 6;
inline constexpr unsigned kLastVersion = 8;

// {"aws": AwsConfig}: the only store the connectors of this model reach.
struct AwsConnectorKind : std::variant<AwsConfig> {
  using variant::variant;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<AwsConnectorKind>("AwsConnectorKind", newtype_variant("aws", "Aws"));
  }
};
using ImportConnectorKind = AwsConnectorKind;
using ExportConnectorKind = AwsConnectorKind;

struct ImportConnectorNode {
  ImportConnectorKind kind;
  std::string credentialsDependency;
  std::string specificationId;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using S = ImportConnectorNode;
    return record<S>("ImportConnectorNode", field("kind", &S::kind),
                     field("credentialsDependency", &S::credentialsDependency),
                     field("specificationId", &S::specificationId));
  }
  friend bool operator==(const ImportConnectorNode&, const ImportConnectorNode&) = default;
};

struct ExportConnectorNode {
  ExportConnectorKind kind;
  std::string credentialsDependency;
  std::string specificationId;
  ExportNodeDependency dependency;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using S = ExportConnectorNode;
    return record<S>("ExportConnectorNode", field("kind", &S::kind),
                     field("credentialsDependency", &S::credentialsDependency),
                     field("specificationId", &S::specificationId), field("dependency", &S::dependency));
  }
  friend bool operator==(const ExportConnectorNode&, const ExportConnectorNode&) = default;
};

struct ComputationNodeKindV6
    : std::variant<ds::shared::SqlComputationNode, ds::node_model_v2::SqliteComputationNode,
                   ds::shared::ScriptingComputationNode, ds::shared::SyntheticDataComputationNode,
                   ds::shared::S3SinkComputationNode, ds::shared::MatchingComputationNode,
                   ds::node_model_v2::PostComputationNode, PreviewComputationNode, ImportConnectorNode,
                   ExportConnectorNode, DatasetSinkComputationNode> {
  using variant::variant;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return ds::node_model_v2::computation_kinds<ComputationNodeKindV6>("ComputationNodeKindV6");
  }
};

using ComputationNodeV6 = ds::node_model_v2::ComputationNodeModel<ComputationNodeKindV6, 6>;
using NodeKindV6 = ds::node_model_v2::NodeKindModel<ComputationNodeKindV6, 6>;
using NodeV6 = ds::node_model_v2::NodeModel<ComputationNodeKindV6, 6>;

// ---- rooms and commits of versions 6 to 8 -----------------------------------

using AddComputationCommitV6 = ds::shared::AddComputationCommitModel<NodeV6, 6>;
using DataScienceCommitKindV6 = ds::shared::DataScienceCommitKindModel<NodeV6, 6>;

template <unsigned N>
using DataScienceCommitModel = ds::shared::DataScienceCommitModel<N, DataScienceCommitKindV6>;
template <unsigned N>
using DataScienceDataRoomModel = ds::shared::DataScienceDataRoomModel<N, NodeV6, DataScienceCommitKindV6>;

}  // namespace kvl::data_science::node_model_v6

// Read and written by the steps made in model.cpp.
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v6::AwsConnectorKind);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v6::ImportConnectorNode);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v6::ExportConnectorNode);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v6::ComputationNodeKindV6);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v6::ComputationNodeV6);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v6::NodeKindV6);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v6::NodeV6);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v6::AddComputationCommitV6);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v6::DataScienceCommitKindV6);
