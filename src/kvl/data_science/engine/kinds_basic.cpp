// Leaves, SQL and SQLite computations, previews and the retired post kind.
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "kvl/data_science/engine/kinds.hpp"
#include "kvl/error/error.hpp"
#include "kvl/proto/codec.hpp"
#include "kvl/proto/compute_sql.pb.hpp"

namespace kvl::data_science::engine::detail {

void compile_raw_leaf(NodeContext& ctx, std::string_view id, std::string_view name,
                      const node_model_v2::LeafNodeV2& leaf) {
  append_leaf(ctx, id, name, leaf.isRequired);
}

// The leaf that receives the uploaded table, then the pipeline that checks
// it against the columns' and the table's rules. The static content nodes of
// the pipeline run under the python specification's worker protocol, or,
// where the version looks it up, under the static content specification's.
void compile_table_leaf(NodeContext& ctx, std::string_view id, std::string_view name,
                        const node_model_v2::LeafNodeV2& leaf) {
  auto& table = std::get<node_model_v2::TableLeafNodeV2>(leaf.kind);
  if (ctx.version.refuses_dropping_invalid_rows && table.validationNode.dropInvalidRows.value_or(false)) {
    throw error::CompileError("Validation for table node within a V9 VUD does not support dropping invalid rows");
  }
  const proto::Text leaf_ref = arena_join(id, "_leaf");
  append_leaf(ctx, leaf_ref, arena_join(name, "_leaf"), leaf.isRequired);

  auto& validation_node = table.validationNode;
  auto found = ctx.enclave_specifications.find(validation_node.pythonSpecificationId);
  if (found == ctx.enclave_specifications.end()) {
    throw error::CompileError("No python enclave specification found for '" +
                              validation_node.pythonSpecificationId + "'");
  }
  const std::uint32_t protocol = found->second.worker_protocol;
  std::uint32_t static_protocol = protocol;
  if (ctx.version.looks_up_static_specification) {
    auto driver = ctx.enclave_specifications.find(validation_node.staticContentSpecificationId);
    if (driver == ctx.enclave_specifications.end()) {
      throw error::CompileError("No driver enclave specification found for '" +
                                validation_node.staticContentSpecificationId + "'");
    }
    static_protocol = driver->second.worker_protocol;
  }

  ::validation_config::v0::ValidationConfigV0 config;
  config.columns.reserve(table.columns.size());
  for (auto& column : table.columns) config.columns.push_back(column.validation);
  config.table = validation_node.validation;
  const ::validation_config::ValidationConfig validation_config(std::move(config));

  ctx.version.add_nodes_for_validation(ctx.out(), ctx.index, leaf_ref, id, validation_config,
                                      validation_node.staticContentSpecificationId, static_protocol,
                                      validation_node.pythonSpecificationId, protocol,
                                      /*should_write_parquet=*/false, ctx.enable_force_spark_validation,
                                      validation_node.dropInvalidRows.value_or(false));
}

namespace {

// One table of a SQL or SQLite node: its name in the statement, the node it
// reads and the ids through which it reads that node's result.
struct TableInput {
  std::string_view table;
  NodeRef node;
  InputIds ids;
};

// The tables in order; throws CompileError "No node found for '<nodeId>'"
// at the first that names no node.
std::vector<TableInput> table_inputs(const NodeContext& ctx,
                                     const std::vector<data_science::shared::TableMapping>& mappings) {
  std::vector<TableInput> inputs;
  inputs.reserve(mappings.size());
  for (const auto& mapping : mappings) {
    const NodeRef node = ctx.node(mapping.nodeId);
    inputs.push_back({mapping.tableName, node, input_ids(node)});
  }
  return inputs;
}

// The SQL worker configuration of the statement and the tables, as
// shared::construct_sql_worker_configuration makes it.
::compute_sql::SqlWorkerConfiguration sql_configuration(std::string_view statement,
                                                        std::optional<std::int64_t> minimum_rows_count,
                                                        const std::vector<TableInput>& inputs) {
  ::compute_sql::SqlWorkerConfiguration configuration;
  auto& computation = configuration.configuration.set_computation();
  computation.statement.assign(statement);
  if (minimum_rows_count) computation.privacy_filter.emplace().minimum_rows_count = *minimum_rows_count;
  computation.table_dependency_mappings.resize(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    computation.table_dependency_mappings[i].table.assign(inputs[i].table);
    computation.table_dependency_mappings[i].dependency.assign(inputs[i].ids.node_id);
  }
  return configuration;
}

}  // namespace

// Run by the SQL worker enclave itself: one branch with the statement and
// the table-to-node mapping.
void compile_sql(NodeContext& ctx, std::string_view id, std::string_view name,
                 const data_science::shared::SqlComputationNode& node) {
  const auto inputs = table_inputs(ctx, node.dependencies);
  // Each table's main id, then its further id.
  ViewList dependencies;
  for (const auto& input : inputs) input.ids.add_to(dependencies);
  std::optional<std::int64_t> minimum_rows_count;
  if (node.privacyFilter) minimum_rows_count = node.privacyFilter->minimumRowsCount;
  const auto configuration = sql_configuration(node.statement, minimum_rows_count, inputs);

  const std::uint32_t protocol = ctx.protocol(node.specificationId);
  append_branch(ctx, id, name, configuration, dependencies, ::data_room::ComputeNodeOutputFormat::Zip,
                {node.specificationId, protocol});
}

// Run as a container: the SQL worker configuration is served as static
// content ("<name>_configuration") and "run-sql-worker" reads it together
// with the input tables mounted under their nodes' names.
void compile_sqlite(NodeContext& ctx, std::string_view id, std::string_view name,
                    const node_model_v2::SqliteComputationNode& node) {
  const std::uint32_t static_protocol = ctx.protocol(node.staticContentSpecificationId);
  const auto inputs = table_inputs(ctx, node.dependencies);

  const proto::Text configuration_id = arena_join(id, "_configuration");
  const proto::Text configuration_name = arena_join(name, "_configuration");
  // The configuration is served as the static content's text: encoded once,
  // into the arena, and the content encoded around it where it goes.
  const proto::Blob configuration_bytes =
      proto::encode_length_delimited_blob(sql_configuration(node.statement, std::nullopt, inputs));
  append_static_content(ctx, configuration_id, configuration_name, configuration_bytes,
                        {node.staticContentSpecificationId, static_protocol});

  const std::uint32_t sqlite_protocol = ctx.protocol(node.sqliteSpecificationId);
  ViewList command;
  command.push_back("run-sql-worker");
  std::vector<MountView> mounts;
  mounts.reserve(inputs.size() + 1);
  for (const auto& input : inputs) {
    command.push_back("--input");
    command.push_back(input.node.name);
    mounts.push_back({input.node.name, input.ids.node_id});
  }
  mounts.push_back({configuration_name, configuration_id});
  command.push_back("--config");
  command.push_back(configuration_name);

  // The mounted nodes, then every table's further id.
  ViewList dependencies;
  for (const auto& point : mounts) dependencies.push_back(point.dependency);
  for (const auto& input : inputs) {
    if (input.ids.has_extra) dependencies.push_back(input.ids.extra_node_id);
  }
  append_container(ctx, arena_join(id, "_container"), name,
                   {.command = command,
                    .mount_points = mounts,
                    .enable_logs_on_error = node.enableLogsOnError,
                    .enable_logs_on_success = node.enableLogsOnSuccess,
                    .minimum_container_memory_size = std::uint64_t{1} << 31,
                    .extra_chunk_cache_size_to_available_memory_ratio = 1.0f},
                   dependencies, {node.sqliteSpecificationId, sqlite_protocol});
}

void compile_post(NodeContext&) { throw error::CompileError("Post computation nodes no longer supported"); }

// An airlock that lets a bounded number of bytes of another node's result
// through; the previewed node's further ids are not needed.
void compile_preview(NodeContext& ctx, std::string_view id, std::string_view name,
                     const node_model_v6::PreviewComputationNode& node) {
  const InputIds airlocked = ctx.input(node.dependency);
  ctx.out().add_airlock(id, name, node.quotaBytes, airlocked.node_id);
}

}  // namespace kvl::data_science::engine::detail
