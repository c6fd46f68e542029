#include "kvl/data_science/engine/node_compiler.hpp"

#include <type_traits>
#include <utility>

#include "kvl/data_science/shared/errors.hpp"
#include "kvl/data_science/engine/kinds.hpp"
#include "kvl/env/nodes.hpp"
#include "kvl/error/error.hpp"
#include "kvl/proto/codec.hpp"
#include "kvl/room_encoding/room_encoding.hpp"

namespace kvl::data_science::engine {

namespace detail {

std::uint32_t NodeContext::protocol(const std::string& specification_id) const {
  auto it = enclave_specifications.find(specification_id);
  if (it == enclave_specifications.end()) throw data_science::shared::no_enclave_specification_found(specification_id);
  return it->second.worker_protocol;
}

std::uint32_t NodeContext::protocol_lower_case(const std::string& specification_id) const {
  auto it = enclave_specifications.find(specification_id);
  if (it == enclave_specifications.end()) {
    throw data_science::shared::no_enclave_specification_found_lower(specification_id);
  }
  return it->second.worker_protocol;
}

NodeRef NodeContext::node(const std::string& id) const {
  auto found = nodes.find(id);
  if (!found) throw data_science::shared::no_node_found(id);
  return *found;
}

DependencyNodeIds NodeContext::dependency(const std::string& id) const { return engine::dependency_node_ids(node(id)); }

InputIds NodeContext::input(const std::string& id) const { return input_ids(node(id)); }

InputIds input_ids(const NodeRef& node) {
  const auto& suffixes = node.suffixes;
  // Made in place (a text assigned afterwards would be moved through a
  // temporary).
  return InputIds{.node_id = arena_join(node.id, suffixes.main),
                  .extra_node_id = suffixes.has_extra ? arena_join(node.id, suffixes.extra) : proto::Text(),
                  .has_extra = suffixes.has_extra};
}

void InputIds::add_to(ViewList& dependencies) const {
  dependencies.push_back(node_id);
  if (has_extra) dependencies.push_back(extra_node_id);
}

void NodeContext::compile(const NodeV9& further,
                          std::optional<::compute_container::ProxyConfiguration> proxy_configuration) const {
  const auto* v9 = dynamic_cast<const NodeIndexV9*>(&nodes);
  if (v9 == nullptr) throw error::Defect("a node of the version-9 model compiled into a room of another model");
  compile_node(version, further, elements, index, enclave_specifications, v9->map(), enable_force_spark_validation,
               std::move(proxy_configuration), stream);
}

void append_leaf(NodeContext& ctx, std::string_view id, std::string_view name, bool is_required) {
  ctx.out().add_leaf(id, name, is_required);
}

void append_branch(NodeContext& ctx, std::string_view id, std::string_view name, BranchConfig config,
                   Dependencies dependencies, ::data_room::ComputeNodeOutputFormat format, Enclave enclave) {
  ctx.out().add_branch(id, name, {config, dependencies, format, enclave.protocol, enclave.specification_id});
}

void append_static_content(NodeContext& ctx, std::string_view id, std::string_view name, std::string_view content,
                           Enclave enclave) {
  env::add_static_content(ctx.out(), id, name, content, {enclave.specification_id, enclave.protocol});
}

void append_container(NodeContext& ctx, std::string_view id, std::string_view name, const ImageView& image,
                      Dependencies dependencies, Enclave enclave) {
  env::add_container(ctx.out(), id, name, image, dependencies, {enclave.specification_id, enclave.protocol});
}

}  // namespace detail

namespace {

using namespace detail;

// One step per record of a computation kind, whichever model carries it;
// only a version-9 scripting node takes a proxy configuration.
using Proxy = std::optional<::compute_container::ProxyConfiguration>;
void compile_computation(NodeContext& ctx, std::string_view id, std::string_view name,
                         const data_science::shared::SqlComputationNode& node, Proxy&) {
  compile_sql(ctx, id, name, node);
}
void compile_computation(NodeContext& ctx, std::string_view id, std::string_view name,
                         const node_model_v2::SqliteComputationNode& node, Proxy&) {
  compile_sqlite(ctx, id, name, node);
}
void compile_computation(NodeContext& ctx, std::string_view id, std::string_view name,
                         const node_model_v9::ScriptingComputationNodeV9& node, Proxy& proxy) {
  compile_scripting(ctx, id, name, node, std::move(proxy));
}
void compile_computation(NodeContext& ctx, std::string_view id, std::string_view name,
                         const data_science::shared::ScriptingComputationNode& node, Proxy&) {
  compile_scripting(ctx, id, name, node);
}
void compile_computation(NodeContext& ctx, std::string_view id, std::string_view name,
                         const data_science::shared::SyntheticDataComputationNode& node, Proxy&) {
  compile_synthetic_data(ctx, id, name, node);
}
void compile_computation(NodeContext& ctx, std::string_view id, std::string_view name,
                         const data_science::shared::S3SinkComputationNode& node, Proxy&) {
  compile_s3_sink(ctx, id, name, node);
}
void compile_computation(NodeContext& ctx, std::string_view id, std::string_view name,
                         const data_science::shared::MatchingComputationNode& node, Proxy&) {
  compile_match(ctx, id, name, node);
}
void compile_computation(NodeContext& ctx, std::string_view, std::string_view,
                         const node_model_v2::PostComputationNode&, Proxy&) {
  compile_post(ctx);
}
void compile_computation(NodeContext& ctx, std::string_view id, std::string_view name,
                         const node_model_v6::PreviewComputationNode& node, Proxy&) {
  compile_preview(ctx, id, name, node);
}
template <class Connector>
  requires std::is_same_v<Connector, node_model_v9::ImportConnectorNodeV9> ||
           std::is_same_v<Connector, node_model_v6::ImportConnectorNode>
void compile_computation(NodeContext& ctx, std::string_view id, std::string_view name, const Connector& node, Proxy&) {
  compile_import_connector(ctx, id, name, node);
}
template <class Connector>
  requires std::is_same_v<Connector, node_model_v9::ExportConnectorNodeV9> ||
           std::is_same_v<Connector, node_model_v6::ExportConnectorNode>
void compile_computation(NodeContext& ctx, std::string_view id, std::string_view name, const Connector& node, Proxy&) {
  compile_export_connector(ctx, id, name, node);
}
void compile_computation(NodeContext& ctx, std::string_view id, std::string_view name,
                         const node_model_v6::DatasetSinkComputationNode& node, Proxy&) {
  compile_dataset_sink(ctx, id, name, node);
}
void compile_computation(NodeContext& ctx, std::string_view id, std::string_view,
                         const node_model_v9::EnvironmentComputationNode& node, Proxy&) {
  compile_environment(ctx, id, node);
}

// The dispatch over a node of either model: its leaf, or the step of its
// computation's record.
template <class Node>
void compile_any(NodeContext& ctx, const Node& node, Proxy proxy_configuration) {
  const std::string& id = node.id;
  const std::string& name = node.name;
  if (auto* leaf = std::get_if<node_model_v2::LeafNodeV2>(&node.kind)) {
    if (std::holds_alternative<node_model_v2::TableLeafNodeV2>(leaf->kind)) {
      compile_table_leaf(ctx, id, name, *leaf);
    } else {
      compile_raw_leaf(ctx, id, name, *leaf);
    }
    return;
  }
  const auto& kind = std::get<1>(node.kind).kind;
  using Kinds = typename std::remove_cvref_t<decltype(kind)>::variant;
  std::visit([&](const auto& record) { compile_computation(ctx, id, name, record, proxy_configuration); },
             static_cast<const Kinds&>(kind));
}

}  // namespace

void compile_node(const NodeVersion& version, const NodeV9& node,
                  std::vector<::data_room::ConfigurationElement>& elements, validation::ElementIndex& index,
                  const EnclaveSpecificationContexts& enclave_specifications, const NodeMap& nodes,
                  bool enable_force_spark_validation,
                  std::optional<::compute_container::ProxyConfiguration> proxy_configuration,
                  room_encoding::ElementStream* stream) {
  const NodeIndexV9 by_id(nodes);
  detail::NodeContext ctx{version, elements, index, enclave_specifications, by_id, enable_force_spark_validation,
                          stream};
  compile_any(ctx, node, std::move(proxy_configuration));
}

namespace {

// A node of a model whose kinds take no proxy configuration, read through
// the index of that model's map.
template <class Index, class Node, class Map>
void compile_without_proxy(const NodeVersion& version, const Node& node,
                           std::vector<::data_room::ConfigurationElement>& elements, validation::ElementIndex& index,
                           const EnclaveSpecificationContexts& enclave_specifications, const Map& nodes,
                           bool enable_force_spark_validation, room_encoding::ElementStream* stream) {
  const Index by_id(nodes);
  detail::NodeContext ctx{version, elements, index, enclave_specifications, by_id, enable_force_spark_validation,
                          stream};
  compile_any(ctx, node, std::nullopt);
}

}  // namespace

void compile_node(const NodeVersion& version, const node_model_v6::NodeV6& node,
                  std::vector<::data_room::ConfigurationElement>& elements, validation::ElementIndex& index,
                  const EnclaveSpecificationContexts& enclave_specifications, const node_model_v6::NodeMap& nodes,
                  bool enable_force_spark_validation, room_encoding::ElementStream* stream) {
  compile_without_proxy<NodeIndexV6>(version, node, elements, index, enclave_specifications, nodes,
                                     enable_force_spark_validation, stream);
}

void compile_node(const NodeVersion& version, const node_model_v2::NodeV2& node,
                  std::vector<::data_room::ConfigurationElement>& elements, validation::ElementIndex& index,
                  const EnclaveSpecificationContexts& enclave_specifications, const node_model_v2::NodeMap& nodes,
                  bool enable_force_spark_validation, room_encoding::ElementStream* stream) {
  compile_without_proxy<NodeIndexV2>(version, node, elements, index, enclave_specifications, nodes,
                                     enable_force_spark_validation, stream);
}

}  // namespace kvl::data_science::engine
