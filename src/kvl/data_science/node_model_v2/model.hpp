// The node model of data science rooms of versions 4 and 5: a leaf or one
// of seven computation kinds (SQL, SQLite, scripting, synthetic data, S3
// sink, matching and the retired post), with the records of those
// versions' rooms and commits (node_model_v6/from_v2.hpp converts a node
// into the version-6 model, for the 5 -> 6 upgrade).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kvl/data_science/node_model_v2/node.hpp"
#include "kvl/data_science/shared/layered_map.hpp"
#include "kvl/data_science/shared/records.hpp"
#include "kvl/data_science/shared/room_records.hpp"
#include "kvl/data_science/shared/sql_worker.hpp"
#include "kvl/json/json.hpp"
#include "kvl/proto/data_room.pb.hpp"

namespace kvl::room_encoding {
class ElementStream;
}

namespace kvl::data_science::node_model_v2 {

namespace ds = ::kvl::data_science;

inline constexpr unsigned kFirstVersion = 4;
inline constexpr unsigned kLastVersion = 5;

struct ComputationNodeKindV2
    : std::variant<ds::shared::SqlComputationNode, SqliteComputationNode, ds::shared::ScriptingComputationNode,
                   ds::shared::SyntheticDataComputationNode, ds::shared::S3SinkComputationNode,
                   ds::shared::MatchingComputationNode, PostComputationNode> {
  using variant::variant;
  static constexpr auto kvl_json() {
    return computation_kinds<ComputationNodeKindV2>("ComputationNodeKindV2");
  }
};

using ComputationNodeV2 = ComputationNodeModel<ComputationNodeKindV2, 2>;
using NodeKindV2 = NodeKindModel<ComputationNodeKindV2, 2>;
using NodeV2 = NodeModel<ComputationNodeKindV2, 2>;

// ---- rooms and commits of versions 4 and 5 -----------------------------------

using AddComputationCommitV2 = ds::shared::AddComputationCommitModel<NodeV2, 2>;
using DataScienceCommitKindV2 = ds::shared::DataScienceCommitKindModel<NodeV2, 2>;

template <unsigned N>
using DataScienceCommitModel = ds::shared::DataScienceCommitModel<N, DataScienceCommitKindV2>;
template <unsigned N>
using DataScienceDataRoomModel = ds::shared::DataScienceDataRoomModel<N, NodeV2, DataScienceCommitKindV2>;

// ---- lookups and permissions --------------------------------------------------

using SharedNode = std::shared_ptr<const NodeV2>;
using NodeMap = ds::shared::LayeredMap<SharedNode>;

// The enclave node id that permissions on the node name.
std::string get_enclave_dependency_node_id_from_node_permissions(const NodeV2& node);

// The enclave node ids that a consumer of the node depends on, as suffixes
// of its id.
ds::shared::DependencySuffixes get_enclave_dependency_suffixes(const NodeV2& node);

using PermissionTarget = std::string (*)(const NodeV2& node);

// The user-permission elements of one participant and of every participant
// of a room: the permissions on a data owner's table validation check and
// report come after all of the participant's roles.
void add_participant_permission_configuration_elements(
    const ds::shared::Participant& participant, std::vector<::data_room::Permission> permissions,
    std::vector<::data_room::ConfigurationElement>& elements, const NodeMap& nodes,
    PermissionTarget target = &get_enclave_dependency_node_id_from_node_permissions);
void add_participants_permission_configuration_elements(
    const std::vector<ds::shared::Participant>& participants, bool enable_development, bool interactive,
    std::vector<::data_room::ConfigurationElement>& elements, const NodeMap& nodes, PermissionTarget target,
    room_encoding::ElementStream* stream);

}  // namespace kvl::data_science::node_model_v2

// Read and written by the steps made in model.cpp.
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v2::ComputationNodeKindV2);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v2::ComputationNodeV2);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v2::NodeKindV2);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v2::NodeV2);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v2::AddComputationCommitV2);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v2::DataScienceCommitKindV2);
