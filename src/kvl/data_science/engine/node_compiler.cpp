#include "kvl/data_science/engine/node_compiler.hpp"

#include <type_traits>
#include <utility>

#include "kvl/data_science/shared/errors.hpp"
#include "kvl/data_science/engine/kinds.hpp"
#include "kvl/env/nodes.hpp"
#include "kvl/error/error.hpp"
#include "kvl/proto/codec.hpp"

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

const NodeV9& NodeContext::node(const std::string& id) const {
  auto it = nodes.find(id);
  if (it == nodes.end()) throw data_science::shared::no_node_found(id);
  return *it->second;
}

DependencyNodeIds NodeContext::dependency(const std::string& id) const {
  return engine::get_enclave_dependency_node_id_from_node(node(id));
}

void NodeContext::compile(const NodeV9& further,
                          std::optional<::compute_container::ProxyConfiguration> proxy_configuration) const {
  compile_node(version, further, elements, index, enclave_specifications, nodes,
               enable_force_spark_validation, std::move(proxy_configuration));
}

std::string suffixed(std::string_view id, std::string_view suffix) {
  std::string out;
  out.reserve(id.size() + suffix.size());
  out.append(id).append(suffix);
  return out;
}

void append_leaf(NodeContext& ctx, std::string id, std::string name, bool is_required) {
  auto& element = ctx.elements.emplace_back();
  element.id = std::move(id);
  auto& node = element.element.set_ComputeNode();
  node.node_name = std::move(name);
  node.node.set_Leaf().is_required = is_required;
}

void append_branch(NodeContext& ctx, std::string id, std::string name, proto::Blob config,
                   std::vector<std::string> dependencies, ::data_room::ComputeNodeOutputFormat format,
                   Enclave enclave) {
  auto& element = ctx.elements.emplace_back();
  element.id = std::move(id);
  auto& node = element.element.set_ComputeNode();
  node.node_name = std::move(name);
  auto& branch = node.node.set_Branch();
  branch.config = std::move(config);
  branch.dependencies = std::move(dependencies);
  branch.output_format = format;
  branch.protocol.emplace().version = enclave.protocol;
  branch.attestation_specification_id = enclave.specification_id;
}

void append_static_content(NodeContext& ctx, std::string id, std::string name, std::string_view content,
                           Enclave enclave) {
  append_branch(ctx, std::move(id), std::move(name), env::static_content_configuration(content), {},
                ::data_room::ComputeNodeOutputFormat::Raw, enclave);
}

void append_container(NodeContext& ctx, std::string id, std::string name, ::compute_container::StaticImage image,
                      std::vector<std::string> dependencies, Enclave enclave) {
  image.output_path = "/output";
  ::compute_container::ContainerWorkerConfiguration config;
  config.configuration.set_static_image(std::move(image));
  append_branch(ctx, std::move(id), std::move(name), proto::encode_length_delimited_blob(config),
                std::move(dependencies), ::data_room::ComputeNodeOutputFormat::Zip, enclave);
}

::compute_container::MountPoint mount(std::string path, std::string dependency) {
  ::compute_container::MountPoint point;
  point.path = std::move(path);
  point.dependency = std::move(dependency);
  return point;
}

}  // namespace detail

void compile_node(const NodeVersion& version, const NodeV9& node,
                  std::vector<::data_room::ConfigurationElement>& elements, validation::ElementIndex& index,
                  const EnclaveSpecificationContexts& enclave_specifications, const NodeMap& nodes,
                  bool enable_force_spark_validation,
                  std::optional<::compute_container::ProxyConfiguration> proxy_configuration) {
  using namespace detail;
  NodeContext ctx{version, elements, index, enclave_specifications, nodes, enable_force_spark_validation};
  std::string id = node.id;
  std::string name = node.name;

  if (auto* leaf = std::get_if<node_model_v2::LeafNodeV2>(&node.kind)) {
    if (std::holds_alternative<node_model_v2::TableLeafNodeV2>(leaf->kind)) {
      compile_table_leaf(ctx, std::move(id), std::move(name), *leaf);
    } else {
      compile_raw_leaf(ctx, std::move(id), std::move(name), *leaf);
    }
    return;
  }

  const auto& kind = std::get<node_model_v9::ComputationNodeV9>(node.kind).kind;
  std::visit(
      [&](const auto& record) {
        using R = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<R, data_science::shared::SqlComputationNode>) {
          compile_sql(ctx, std::move(id), std::move(name), record);
        } else if constexpr (std::is_same_v<R, node_model_v2::SqliteComputationNode>) {
          compile_sqlite(ctx, std::move(id), std::move(name), record);
        } else if constexpr (std::is_same_v<R, node_model_v9::ScriptingComputationNodeV9>) {
          compile_scripting(ctx, std::move(id), std::move(name), record, std::move(proxy_configuration));
        } else if constexpr (std::is_same_v<R, data_science::shared::SyntheticDataComputationNode>) {
          compile_synthetic_data(ctx, std::move(id), std::move(name), record);
        } else if constexpr (std::is_same_v<R, data_science::shared::S3SinkComputationNode>) {
          compile_s3_sink(ctx, std::move(id), std::move(name), record);
        } else if constexpr (std::is_same_v<R, data_science::shared::MatchingComputationNode>) {
          compile_match(ctx, std::move(id), std::move(name), record);
        } else if constexpr (std::is_same_v<R, node_model_v2::PostComputationNode>) {
          compile_post(ctx);
        } else if constexpr (std::is_same_v<R, node_model_v6::PreviewComputationNode>) {
          compile_preview(ctx, std::move(id), std::move(name), record);
        } else if constexpr (std::is_same_v<R, node_model_v9::ImportConnectorNodeV9>) {
          compile_import_connector(ctx, std::move(id), std::move(name), record);
        } else if constexpr (std::is_same_v<R, node_model_v9::ExportConnectorNodeV9>) {
          compile_export_connector(ctx, std::move(id), std::move(name), record);
        } else if constexpr (std::is_same_v<R, node_model_v6::DatasetSinkComputationNode>) {
          compile_dataset_sink(ctx, std::move(id), std::move(name), record);
        } else {
          static_assert(std::is_same_v<R, node_model_v9::EnvironmentComputationNode>);
          compile_environment(ctx, std::move(id), record);
        }
      },
      static_cast<const node_model_v9::ComputationNodeKindV9::variant&>(kind));
}

}  // namespace kvl::data_science::engine
