// The enclave node ids under which a node of a data science room is stored,
// run and consumed, for every node model. Each model keeps the leaf and the
// computation kinds of the model before it at the same positions and adds its
// own after them (version 2: seven kinds; version 6: eleven; version 9:
// twelve), so one table by position serves them all. `Node` is a model's
// node: "id", "name" and a "kind" that is a leaf (alternative 0) or a
// computation (alternative 1) whose "kind" is the model's kind variant.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kvl/data_science/node_model_v2/node.hpp"
#include "kvl/data_science/shared/sql_worker.hpp"

namespace kvl::data_science::node_model_v2 {

using data_science::shared::DependencyNodeIds;
using data_science::shared::DependencySuffixes;

// Per computation kind, by position: the suffix of the enclave node that
// permissions name, and the suffix of the enclave node through which
// consumers read the result.
struct KindSuffixes {
  std::string_view permission;
  std::string_view dependency;
};
inline constexpr std::array<KindSuffixes, 12> kComputationSuffixes{{
    {"", ""},                               // sql
    {"_container", "_container"},           // sqlite
    {"_container", "_container"},           // scripting
    {"_container", "_container"},           // syntheticData
    {"", ""},                               // s3Sink
    {"_match_filter_node", "_match_node"},  // match
    {"", ""},                               // post
    {"", ""},                               // preview (version 6 on)
    {"", ""},                               // importConnector (version 6 on)
    {"", ""},                               // exportConnector (version 6 on)
    {"", ""},                               // datasetSink (version 6 on)
    {"_env_create", "_env_create"},         // environment (version 9 on)
}};

inline constexpr std::string_view kTableLeafMain = "_validation";
inline constexpr std::string_view kTableLeafCheck = "_validation_check";

template <class Node>
const LeafNodeV2* as_leaf(const Node& node) {
  return std::get_if<LeafNodeV2>(&node.kind);
}

inline bool is_table_leaf(const LeafNodeV2& leaf) { return std::holds_alternative<TableLeafNodeV2>(leaf.kind); }

template <class Node>
bool is_table_leaf(const Node& node) {
  const auto* leaf = as_leaf(node);
  return leaf != nullptr && is_table_leaf(*leaf);
}

// The position of a computation's kind in its model's list.
template <class Node>
std::size_t computation_kind(const Node& node) {
  return std::get<1>(node.kind).kind.index();
}

inline std::string with_suffix(std::string_view id, std::string_view suffix) {
  std::string out;
  out.reserve(id.size() + suffix.size());
  out.append(id).append(suffix);
  return out;  // returned as made (returning the reference append gives copies it)
}

// The enclave id under which a leaf's data is stored: the id of a raw leaf,
// the id with "_leaf" for a table leaf; nothing for computations.
template <class Node>
std::optional<std::string> enclave_leaf_node_id(const Node& node) {
  const auto* leaf = as_leaf(node);
  if (leaf == nullptr) return std::nullopt;
  return is_table_leaf(*leaf) ? with_suffix(node.id, "_leaf") : node.id;
}

// The enclave node that permissions on the node name.
template <class Node>
std::string permission_node_id(const Node& node) {
  if (const auto* leaf = as_leaf(node)) return is_table_leaf(*leaf) ? with_suffix(node.id, kTableLeafMain) : node.id;
  return with_suffix(node.id, kComputationSuffixes[computation_kind(node)].permission);
}

// The enclave node ids that a consumer of the node depends on, as suffixes.
template <class Node>
DependencySuffixes dependency_suffixes(const Node& node) {
  if (const auto* leaf = as_leaf(node)) {
    if (is_table_leaf(*leaf)) return {kTableLeafMain, kTableLeafCheck, true};
    return {};
  }
  return {kComputationSuffixes[computation_kind(node)].dependency, {}, false};
}

// The same ids made.
inline DependencyNodeIds dependency_node_ids(std::string_view id, const DependencySuffixes& suffixes) {
  DependencyNodeIds ids{with_suffix(id, suffixes.main), {}};
  if (suffixes.has_extra) ids.further.push_back(with_suffix(id, suffixes.extra));
  return ids;
}

}  // namespace kvl::data_science::node_model_v2
