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
#include "kvl/env/nodes.hpp"

namespace kvl::data_science::engine::detail {

// The ids through which dependents read a node's result (see
// dependencies.hpp), written into the arena (env::arena_text).
struct InputIds {
  proto::Text node_id;
  proto::Text extra_node_id;
  bool has_extra = false;

  // Appends node_id, then the further id, to `dependencies`.
  void add_to(proto::TextList& dependencies) const;
};
InputIds input_ids(const NodeRef& node);

// The compilation one node belongs to.
struct NodeContext {
  const NodeVersion& version;
  std::vector<::data_room::ConfigurationElement>& elements;
  validation::ElementIndex& index;
  const EnclaveSpecificationContexts& enclave_specifications;
  const NodeIndex& nodes;
  bool enable_force_spark_validation;
  // Where a room compile encodes its elements as they are made (none for a
  // commit, or a room built as messages): the builders below then write
  // their compute nodes into it directly, no message of them built.
  room_encoding::ElementStream* stream = nullptr;

  // Worker protocol of an enclave specification; throws CompileError
  // "No enclave specification found for '<id>'".
  std::uint32_t protocol(const std::string& specification_id) const;
  // The same with the lower-case text of environment nodes.
  std::uint32_t protocol_lower_case(const std::string& specification_id) const;
  // The node with this id; throws CompileError "No node found for '<id>'".
  NodeRef node(const std::string& id) const;
  // Its dependency ids; same failure.
  DependencyNodeIds dependency(const std::string& id) const;
  // The same ids as texts of the arena; same failure.
  InputIds input(const std::string& id) const;
  // Compiles a further node of the version-9 model into the same element
  // list (a room of that model only).
  void compile(const NodeV9& node, std::optional<::compute_container::ProxyConfiguration> proxy_configuration) const;
};

// Where a branch runs.
struct Enclave {
  const std::string& specification_id;
  std::uint32_t protocol;
};

std::string suffixed(std::string_view id, std::string_view suffix);

// The builders take the texts that the element keeps only until it is
// encoded as views (env::arena_text places them); the element id, which
// the list keeps, is moved in.
using env::arena_join;
using env::arena_text;
using env::arena_texts;
using env::ImageView;
using env::MountView;

void append_leaf(NodeContext& ctx, std::string id, std::string_view name, bool is_required);
void append_branch(NodeContext& ctx, std::string id, std::string_view name, proto::Blob config,
                   proto::TextList dependencies, ::data_room::ComputeNodeOutputFormat format, Enclave enclave);
// A static-content node serving `content`: raw output, no dependencies.
void append_static_content(NodeContext& ctx, std::string id, std::string_view name, std::string_view content,
                           Enclave enclave);
// A container node running `image` (its output path is "/output").
void append_container(NodeContext& ctx, std::string id, std::string_view name, const ImageView& image,
                      proto::TextList dependencies, Enclave enclave);

// ---- the kinds ------------------------------------------------------------

void compile_raw_leaf(NodeContext& ctx, std::string_view id, std::string_view name, const node_model_v2::LeafNodeV2& leaf);
void compile_table_leaf(NodeContext& ctx, std::string_view id, std::string_view name, const node_model_v2::LeafNodeV2& leaf);
void compile_sql(NodeContext& ctx, std::string_view id, std::string_view name, const data_science::shared::SqlComputationNode& node);
void compile_sqlite(NodeContext& ctx, std::string_view id, std::string_view name, const node_model_v2::SqliteComputationNode& node);
void compile_post(NodeContext& ctx);
void compile_preview(NodeContext& ctx, std::string_view id, std::string_view name, const node_model_v6::PreviewComputationNode& node);
void compile_scripting(NodeContext& ctx, std::string_view id, std::string_view name,
                       const node_model_v9::ScriptingComputationNodeV9& node,
                       std::optional<::compute_container::ProxyConfiguration> proxy_configuration);
void compile_scripting(NodeContext& ctx, std::string_view id, std::string_view name,
                       const data_science::shared::ScriptingComputationNode& node);
void compile_environment(NodeContext& ctx, std::string_view id, const node_model_v9::EnvironmentComputationNode& node);
void compile_synthetic_data(NodeContext& ctx, std::string_view id, std::string_view name,
                            const data_science::shared::SyntheticDataComputationNode& node);
void compile_match(NodeContext& ctx, std::string_view id, std::string_view name,
                   const data_science::shared::MatchingComputationNode& node);
void compile_import_connector(NodeContext& ctx, std::string_view id, std::string_view name,
                              const node_model_v9::ImportConnectorNodeV9& node);
void compile_export_connector(NodeContext& ctx, std::string_view id, std::string_view name,
                              const node_model_v9::ExportConnectorNodeV9& node);
void compile_import_connector(NodeContext& ctx, std::string_view id, std::string_view name,
                              const node_model_v6::ImportConnectorNode& node);
void compile_export_connector(NodeContext& ctx, std::string_view id, std::string_view name,
                              const node_model_v6::ExportConnectorNode& node);
void compile_s3_sink(NodeContext& ctx, std::string_view id, std::string_view name,
                     const data_science::shared::S3SinkComputationNode& node);
void compile_dataset_sink(NodeContext& ctx, std::string_view id, std::string_view name,
                          const node_model_v6::DatasetSinkComputationNode& node);

}  // namespace kvl::data_science::engine::detail
