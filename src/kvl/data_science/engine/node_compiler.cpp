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

InputIds NodeContext::input(const std::string& id) const { return input_ids(node(id)); }

InputIds input_ids(const NodeV9& node) {
  const auto suffixes = engine::get_enclave_dependency_suffixes(node);
  // Made in place (a text assigned afterwards would be moved through a
  // temporary).
  return InputIds{.node_id = arena_join(node.id, suffixes.main),
                  .extra_node_id = suffixes.has_extra ? arena_join(node.id, suffixes.extra) : proto::Text(),
                  .has_extra = suffixes.has_extra};
}

void InputIds::add_to(proto::TextList& dependencies) const {
  dependencies.push_back(node_id);
  if (has_extra) dependencies.push_back(extra_node_id);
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

void append_leaf(NodeContext& ctx, std::string id, std::string_view name, bool is_required) {
  auto& element = ctx.elements.emplace_back();
  element.id.owned().swap(id);  // a fresh field: swapped in
  auto& node = element.element.set_ComputeNode();
  env::set_text(node.node_name, name);
  node.node.set_Leaf().is_required = is_required;
}

void append_branch(NodeContext& ctx, std::string id, std::string_view name, proto::Blob config,
                   proto::TextList dependencies, ::data_room::ComputeNodeOutputFormat format, Enclave enclave) {
  auto& element = ctx.elements.emplace_back();
  element.id.owned().swap(id);  // a fresh field: swapped in
  auto& node = element.element.set_ComputeNode();
  env::set_text(node.node_name, name);
  auto& branch = node.node.set_Branch();
  branch.config.swap(config);  // the field is fresh: a swap is the cheapest move
  branch.dependencies.swap(dependencies);
  branch.output_format = format;
  branch.protocol.emplace().version = enclave.protocol;
  env::set_text(branch.attestation_specification_id, enclave.specification_id);
}

void append_static_content(NodeContext& ctx, std::string id, std::string_view name, std::string_view content,
                           Enclave enclave) {
  append_branch(ctx, std::move(id), name, env::static_content_configuration(content), {},
                ::data_room::ComputeNodeOutputFormat::Raw, enclave);
}

void append_container(NodeContext& ctx, std::string id, std::string_view name, const ImageView& image,
                      proto::TextList dependencies, Enclave enclave) {
  append_branch(ctx, std::move(id), name, env::container_configuration(image), std::move(dependencies),
                ::data_room::ComputeNodeOutputFormat::Zip, enclave);
}

}  // namespace detail

void compile_node(const NodeVersion& version, const NodeV9& node,
                  std::vector<::data_room::ConfigurationElement>& elements, validation::ElementIndex& index,
                  const EnclaveSpecificationContexts& enclave_specifications, const NodeMap& nodes,
                  bool enable_force_spark_validation,
                  std::optional<::compute_container::ProxyConfiguration> proxy_configuration) {
  using namespace detail;
  NodeContext ctx{version, elements, index, enclave_specifications, nodes, enable_force_spark_validation};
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

  const auto& kind = std::get<node_model_v9::ComputationNodeV9>(node.kind).kind;
  std::visit(
      [&](const auto& record) {
        using R = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<R, data_science::shared::SqlComputationNode>) {
          compile_sql(ctx, id, name, record);
        } else if constexpr (std::is_same_v<R, node_model_v2::SqliteComputationNode>) {
          compile_sqlite(ctx, id, name, record);
        } else if constexpr (std::is_same_v<R, node_model_v9::ScriptingComputationNodeV9>) {
          compile_scripting(ctx, id, name, record, std::move(proxy_configuration));
        } else if constexpr (std::is_same_v<R, data_science::shared::SyntheticDataComputationNode>) {
          compile_synthetic_data(ctx, id, name, record);
        } else if constexpr (std::is_same_v<R, data_science::shared::S3SinkComputationNode>) {
          compile_s3_sink(ctx, id, name, record);
        } else if constexpr (std::is_same_v<R, data_science::shared::MatchingComputationNode>) {
          compile_match(ctx, id, name, record);
        } else if constexpr (std::is_same_v<R, node_model_v2::PostComputationNode>) {
          compile_post(ctx);
        } else if constexpr (std::is_same_v<R, node_model_v6::PreviewComputationNode>) {
          compile_preview(ctx, id, name, record);
        } else if constexpr (std::is_same_v<R, node_model_v9::ImportConnectorNodeV9>) {
          compile_import_connector(ctx, id, name, record);
        } else if constexpr (std::is_same_v<R, node_model_v9::ExportConnectorNodeV9>) {
          compile_export_connector(ctx, id, name, record);
        } else if constexpr (std::is_same_v<R, node_model_v6::DatasetSinkComputationNode>) {
          compile_dataset_sink(ctx, id, name, record);
        } else {
          static_assert(std::is_same_v<R, node_model_v9::EnvironmentComputationNode>);
          compile_environment(ctx, id, record);
        }
      },
      static_cast<const node_model_v9::ComputationNodeKindV9::variant&>(kind));
}

}  // namespace kvl::data_science::engine
