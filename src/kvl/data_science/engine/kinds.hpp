// Internal to the node compiler: what every node kind's steps receive, the
// builders of the element shapes they append, and one compile function per
// kind (kinds_*.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvl/data_science/engine/node_compiler.hpp"

namespace kvl::data_science::engine::detail {

// The compilation one node belongs to.
struct NodeContext {
  const NodeVersion& version;
  std::vector<::data_room::ConfigurationElement>& elements;
  validation::ElementIndex& index;
  const EnclaveSpecificationContexts& enclave_specifications;
  const NodeMap& nodes;
  bool enable_force_spark_validation;

  // Worker protocol of an enclave specification; throws CompileError
  // "No enclave specification found for '<id>'".
  std::uint32_t protocol(const std::string& specification_id) const;
  // The same with the lower-case text of environment nodes.
  std::uint32_t protocol_lower_case(const std::string& specification_id) const;
  // The node with this id; throws CompileError "No node found for '<id>'".
  const NodeV9& node(const std::string& id) const;
  // Its dependency ids; same failure.
  DependencyNodeIds dependency(const std::string& id) const;
  // Compiles a further node into the same element list.
  void compile(const NodeV9& node, std::optional<::compute_container::ProxyConfiguration> proxy_configuration) const;
};

// Where a branch runs.
struct Enclave {
  const std::string& specification_id;
  std::uint32_t protocol;
};

std::string suffixed(std::string_view id, std::string_view suffix);

void append_leaf(NodeContext& ctx, std::string id, std::string name, bool is_required);
void append_branch(NodeContext& ctx, std::string id, std::string name, proto::Blob config,
                   std::vector<std::string> dependencies, ::data_room::ComputeNodeOutputFormat format,
                   Enclave enclave);
// A static-content node serving `content`: raw output, no dependencies.
void append_static_content(NodeContext& ctx, std::string id, std::string name, std::string_view content,
                           Enclave enclave);
// A container node running `image` (its output path is set to "/output").
void append_container(NodeContext& ctx, std::string id, std::string name, ::compute_container::StaticImage image,
                      std::vector<std::string> dependencies, Enclave enclave);
::compute_container::MountPoint mount(std::string path, std::string dependency);

// ---- the kinds ------------------------------------------------------------

void compile_raw_leaf(NodeContext& ctx, std::string id, std::string name, const node_model_v2::LeafNodeV2& leaf);
void compile_table_leaf(NodeContext& ctx, std::string id, std::string name, const node_model_v2::LeafNodeV2& leaf);
void compile_sql(NodeContext& ctx, std::string id, std::string name, const data_science::shared::SqlComputationNode& node);
void compile_sqlite(NodeContext& ctx, std::string id, std::string name, const node_model_v2::SqliteComputationNode& node);
void compile_post(NodeContext& ctx);
void compile_preview(NodeContext& ctx, std::string id, std::string name, const node_model_v6::PreviewComputationNode& node);
void compile_scripting(NodeContext& ctx, std::string id, std::string name,
                       const node_model_v9::ScriptingComputationNodeV9& node,
                       std::optional<::compute_container::ProxyConfiguration> proxy_configuration);
void compile_environment(NodeContext& ctx, std::string id, const node_model_v9::EnvironmentComputationNode& node);
void compile_synthetic_data(NodeContext& ctx, std::string id, std::string name,
                            const data_science::shared::SyntheticDataComputationNode& node);
void compile_match(NodeContext& ctx, std::string id, std::string name,
                   const data_science::shared::MatchingComputationNode& node);
void compile_import_connector(NodeContext& ctx, std::string id, std::string name,
                              const node_model_v9::ImportConnectorNodeV9& node);
void compile_export_connector(NodeContext& ctx, std::string id, std::string name,
                              const node_model_v9::ExportConnectorNodeV9& node);
void compile_s3_sink(NodeContext& ctx, std::string id, std::string name,
                     const data_science::shared::S3SinkComputationNode& node);
void compile_dataset_sink(NodeContext& ctx, std::string id, std::string name,
                          const node_model_v6::DatasetSinkComputationNode& node);

}  // namespace kvl::data_science::engine::detail
