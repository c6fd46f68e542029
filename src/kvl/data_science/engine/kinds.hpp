// Internal to the node compiler: what every node kind's steps receive, the
// builders of the element shapes they append, and one compile function per
// kind (kinds_*.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kvl/data_science/engine/node_compiler.hpp"
#include "kvl/env/nodes.hpp"
#include "kvl/room_encoding/room_encoding.hpp"

namespace kvl::data_science::engine::detail {

// A list of texts viewed, kept in the list itself while short (the
// dependencies and mounts of one node): a builder's lists take no heap
// block of their own.
class ViewList {
 public:
  static constexpr std::size_t kInline = 16;
  void push_back(std::string_view text) {
    if (size_ < kInline && more_.empty()) {
      inline_[size_++] = text;
      return;
    }
    if (more_.empty()) more_.assign(inline_.begin(), inline_.begin() + size_);
    more_.push_back(text);
    ++size_;
  }
  std::size_t size() const noexcept { return size_; }
  std::span<const std::string_view> views() const noexcept {
    return more_.empty() ? std::span<const std::string_view>(inline_.data(), size_)
                         : std::span<const std::string_view>(more_);
  }
  operator std::span<const std::string_view>() const noexcept { return views(); }
  std::string_view operator[](std::size_t i) const noexcept { return views()[i]; }

 private:
  std::array<std::string_view, kInline> inline_{};
  std::vector<std::string_view> more_;
  std::size_t size_ = 0;
};

// The ids through which dependents read a node's result (see
// dependencies.hpp), written into the arena (env::arena_text).
struct InputIds {
  proto::Text node_id;
  proto::Text extra_node_id;
  bool has_extra = false;

  // Appends node_id, then the further id, to `dependencies`.
  void add_to(ViewList& dependencies) const;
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
  // them into it directly, no message of them built.
  room_encoding::ElementStream* stream = nullptr;

  // Where the node's elements go.
  room_encoding::ElementSink out() const noexcept { return {elements, stream}; }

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

// The builders take what the elements hold as views (env::arena_text
// places the texts made for them), which outlive the call.
using env::arena_join;
using env::arena_text;
using env::ImageView;
using env::MountView;
using room_encoding::BranchConfig;
using Dependencies = std::span<const std::string_view>;

void append_leaf(NodeContext& ctx, std::string_view id, std::string_view name, bool is_required);
void append_branch(NodeContext& ctx, std::string_view id, std::string_view name, BranchConfig config,
                   Dependencies dependencies, ::data_room::ComputeNodeOutputFormat format, Enclave enclave);
// A static-content node serving `content`: raw output, no dependencies.
void append_static_content(NodeContext& ctx, std::string_view id, std::string_view name, std::string_view content,
                           Enclave enclave);
// A container node running `image` (its output path is "/output").
void append_container(NodeContext& ctx, std::string_view id, std::string_view name, const ImageView& image,
                      Dependencies dependencies, Enclave enclave);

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
