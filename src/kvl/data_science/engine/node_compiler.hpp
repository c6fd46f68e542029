// The node compiler of the data science engine: turns one node of the
// high-level room into the configuration elements that represent it in the
// low-level room and appends them to the room's element list.
//
// A raw leaf becomes one leaf compute node; a table leaf a leaf compute node
// followed by its validation pipeline; a computation one or more branch or
// airlock compute nodes with their worker configurations and static content.
// The element ids and compute node names of every kind are derived from the
// node's id and name (see the per-kind sources). Elements are only appended at
// the end of `elements`; on failure a CompileError is thrown and the elements
// appended for the node so far stay in the list (callers discard the whole
// list).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvl/data_science/engine/dependencies.hpp"
#include "kvl/data_science/shared/enclave_specifications.hpp"
#include "kvl/data_science/version_traits.hpp"
#include "kvl/proto/compute_container.pb.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/validation/element_index.hpp"

namespace kvl::room_encoding {
class ElementStream;
}

namespace kvl::data_science::engine {

using data_science::shared::EnclaveSpecificationContexts;
using Elements = std::vector<::data_room::ConfigurationElement>;

// A text a node compiler places: its resource name and, found once when
// the version's facts are built, its contents.
struct PlacedText {
  std::string name;
  std::optional<std::string_view> found;  // none: the resource is missing

  // The contents; throws the lookup's Defect when the resource is missing.
  std::string_view text() const;
};

// The texts a node compiler places.
struct NodeResources {
  PlacedText python_wrapper;
  PlacedText match_script;
  PlacedText match_filter_script;
  PlacedText snowflake_requirements;
  PlacedText snowflake_import_script;
  PlacedText compute_sql_pb2;
};

// What the node compiler takes from a version's traits.
struct NodeVersion {
  AddNodesForValidation add_nodes_for_validation;  // pipeline of table leaves
  NodeResources resources;
  bool refuses_dropping_invalid_rows;          // table leaves may not drop invalid rows
  bool looks_up_static_specification;          // a table leaf's static side runs on its own specification
  std::string_view snowflake_import_refusal;   // empty: Snowflake imports compile
  SinkInputOf sink_input;                      // the dataset sink's input
};

NodeResources node_resources(std::string_view prefix);

// The node compiler's facts of version N, built once.
template <unsigned N>
const NodeVersion& node_version() {
  using T = VersionTraits<N>;
  static const NodeVersion version{T::add_nodes_for_validation,
                                   node_resources(T::resource_prefix),
                                   T::refuses_dropping_invalid_rows,
                                   T::looks_up_static_specification,
                                   T::snowflake_import_refusal,
                                   T::sink_input};
  return version;
}

// The node is only read: what the elements keep of it is copied.
// `enclave_specifications` gives the worker protocol of every enclave
// specification id; `nodes` holds every node of the room by id (for a commit,
// including the added node). `enable_force_spark_validation` reaches only the
// validation of table leaves. `proxy_configuration` goes into the container
// of a scripting node; every other kind drops it.
//
// `index` must be the one ElementIndex kept over `elements` for the whole
// compilation (it lets the validation pipelines find the room-wide nodes in
// constant time).
//
// With a `stream` (the one whose element list `elements` is), the compute
// nodes of the node's kinds are written straight into it as entries; the
// elements of the other shapes are left in the list for its next take.
void compile_node(const NodeVersion& version, const NodeV9& node, std::vector<::data_room::ConfigurationElement>& elements,
                  validation::ElementIndex& index, const EnclaveSpecificationContexts& enclave_specifications,
                  const NodeMap& nodes, bool enable_force_spark_validation,
                  std::optional<::compute_container::ProxyConfiguration> proxy_configuration,
                  room_encoding::ElementStream* stream = nullptr);

// The same without a proxy configuration, as rooms and commits compile
// their nodes.
inline void compile_node(const NodeVersion& version, const NodeV9& node,
                         std::vector<::data_room::ConfigurationElement>& elements, validation::ElementIndex& index,
                         const EnclaveSpecificationContexts& enclave_specifications, const NodeMap& nodes,
                         bool enable_force_spark_validation, room_encoding::ElementStream* stream = nullptr) {
  compile_node(version, node, elements, index, enclave_specifications, nodes, enable_force_spark_validation,
               std::nullopt, stream);
}

// The same for a node of the version-6 node model (versions 6 to 8), whose
// kinds take no proxy configuration.
void compile_node(const NodeVersion& version, const node_model_v6::NodeV6& node,
                  std::vector<::data_room::ConfigurationElement>& elements, validation::ElementIndex& index,
                  const EnclaveSpecificationContexts& enclave_specifications, const node_model_v6::NodeMap& nodes,
                  bool enable_force_spark_validation, room_encoding::ElementStream* stream = nullptr);

// The same for a node of the version-2 node model (versions 4 and 5).
void compile_node(const NodeVersion& version, const node_model_v2::NodeV2& node,
                  std::vector<::data_room::ConfigurationElement>& elements, validation::ElementIndex& index,
                  const EnclaveSpecificationContexts& enclave_specifications, const node_model_v2::NodeMap& nodes,
                  bool enable_force_spark_validation, room_encoding::ElementStream* stream = nullptr);

}  // namespace kvl::data_science::engine
