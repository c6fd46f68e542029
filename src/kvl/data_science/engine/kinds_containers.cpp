// Kinds run by the container worker: scripting, Python environments,
// synthetic data and matching.
#include <array>
#include <span>
#include <utility>

#include "kvl/data_science/shared/matching.hpp"
#include "kvl/data_science/shared/synthetic_data.hpp"
#include "kvl/data_science/engine/kinds.hpp"
#include "kvl/data_science/engine/resources.hpp"
#include "kvl/env/env.hpp"
#include "kvl/error/error.hpp"
#include "kvl/proto/codec.hpp"

namespace kvl::data_science::engine::detail {

namespace {

// The ids that a node's dependents name (see dependencies.hpp), and its
// name; throws CompileError `failure` when `id` names no node.
struct Input {
  InputIds ids;
  std::string_view name;
};

Input input_of(const NodeContext& ctx, const std::string& id) {
  auto found = ctx.nodes.find(id);
  if (!found) throw error::CompileError("Node not found");
  return {input_ids(*found), found->name};
}

// The language of a scripting node: R, or Python with, where given, the
// environment it runs in.
struct Language {
  bool r = false;
  const std::optional<std::string>* environment = nullptr;
};
Language language_of(const node_model_v9::ScriptingComputationNodeV9& node) {
  if (node.scriptingLanguage.index() == node_model_v9::ScriptingLanguageV9::kR) return {true, nullptr};
  return {false, &std::get<node_model_v9::ScriptingLanguageV9::kPython>(node.scriptingLanguage)
                      .customVirtualEnvironmentId};
}
Language language_of(const data_science::shared::ScriptingComputationNode& node) {
  return {node.scriptingLanguage == data_science::shared::ScriptingLanguage::R, nullptr};
}

template <class Scripting>
void compile_scripting_of(NodeContext& ctx, std::string_view id, std::string_view name, const Scripting& node,
                          std::optional<::compute_container::ProxyConfiguration> proxy_configuration);

}  // namespace

// One static node per script file and a container that mounts them with the
// outputs of the dependencies. A Python script always runs through the safe
// error wrapper, mounted as "script.py", which imports the user's script from
// "__main_script.py"; with an environment it runs through that environment's
// activation script.
void compile_scripting(NodeContext& ctx, std::string_view id, std::string_view name,
                       const node_model_v9::ScriptingComputationNodeV9& node,
                       std::optional<::compute_container::ProxyConfiguration> proxy_configuration) {
  compile_scripting_of(ctx, id, name, node, std::move(proxy_configuration));
}

void compile_scripting(NodeContext& ctx, std::string_view id, std::string_view name,
                       const data_science::shared::ScriptingComputationNode& node) {
  compile_scripting_of(ctx, id, name, node, std::nullopt);
}

namespace {

template <class Scripting>
void compile_scripting_of(NodeContext& ctx, std::string_view id, std::string_view name, const Scripting& node,
                          std::optional<::compute_container::ProxyConfiguration> proxy_configuration) {
  const Language language = language_of(node);
  const Enclave static_enclave{node.staticContentSpecificationId, ctx.protocol(node.staticContentSpecificationId)};

  // The ids and paths the container refers to, as texts of the arena.
  const std::size_t scripts = node.additionalScripts.size();
  std::vector<proto::Text> script_ids;
  std::vector<proto::Text> script_paths;
  script_ids.reserve(scripts);
  script_paths.reserve(scripts);
  std::string script_suffix;
  for (std::size_t i = 0; i < scripts; ++i) {
    const auto& script = node.additionalScripts[i];
    script_suffix.assign("_script_").append(std::to_string(i));
    const proto::Text& script_id = script_ids.emplace_back(arena_join(id, script_suffix));
    script_paths.push_back(arena_join("code/", script.name));
    append_static_content(ctx, script_id, script.name, script.content, static_enclave);
  }

  const proto::Text main_ref = arena_join(id, "_main_script");
  std::string_view file_name;
  std::array<std::string_view, 3> command_parts;
  std::size_t command_len = 2;
  proto::Text wrapped_ref;
  std::optional<env::PythonCommand> python_command;
  if (language.r) {
    append_static_content(ctx, main_ref, node.mainScript.name, node.mainScript.content, static_enclave);
    file_name = "script.R";
    command_parts = {"Rscript", "/input/script.R"};
  } else {
    wrapped_ref = arena_join(id, "_main_script_wrapped");
    append_static_content(ctx, main_ref, node.mainScript.name, ctx.version.resources.python_wrapper.text(),
                          static_enclave);
    append_static_content(ctx, wrapped_ref, arena_join(node.mainScript.name, "_wrapped"), node.mainScript.content,
                          static_enclave);
    file_name = "script.py";
    if (language.environment != nullptr && *language.environment) {
      const std::string& environment = **language.environment;
      python_command.emplace(environment, environment, file_name);
      command_parts = python_command->command();
      command_len = 3;
    } else {
      command_parts = {"python", "/input/script.py"};
    }
  }

  std::vector<Input> inputs;
  inputs.reserve(node.dependencies.size());
  for (const auto& dependency : node.dependencies) inputs.push_back(input_of(ctx, dependency));

  // The main script, the further scripts, the inputs, then the wrapped
  // script and the environment's two nodes.
  std::vector<MountView> mounts;
  mounts.reserve(1 + scripts + inputs.size() + 3);
  mounts.push_back({file_name, main_ref});
  for (std::size_t i = 0; i < scripts; ++i) mounts.push_back({script_paths[i], script_ids[i]});
  for (const auto& input : inputs) mounts.push_back({input.name, input.ids.node_id});
  if (!wrapped_ref.empty()) mounts.push_back({"__main_script.py", wrapped_ref});
  if (python_command) {
    for (const auto& point : python_command->mount_points()) mounts.push_back(point);
  }

  // The main script, the further scripts, each input's ids, then the
  // wrapped script and the environment's nodes.
  ViewList dependencies;
  dependencies.push_back(main_ref);
  for (const auto& script_id : script_ids) dependencies.push_back(script_id);
  for (const auto& input : inputs) input.ids.add_to(dependencies);
  for (std::size_t i = 1 + scripts + inputs.size(); i < mounts.size(); ++i) dependencies.push_back(mounts[i].dependency);

  const Enclave container_enclave{node.scriptingSpecificationId, ctx.protocol(node.scriptingSpecificationId)};
  append_container(ctx, arena_join(id, "_container"), name,
                   {.command = std::span(command_parts).first(command_len),
                    .mount_points = mounts,
                    .enable_logs_on_error = node.enableLogsOnError,
                    .enable_logs_on_success = node.enableLogsOnSuccess,
                    .minimum_container_memory_size = node.minimumContainerMemorySize,
                    .extra_chunk_cache_size_to_available_memory_ratio = node.extraChunkCacheSizeToAvailableMemoryRatio,
                    .proxy_configuration = proxy_configuration ? &*proxy_configuration : nullptr},
                   dependencies, container_enclave);
}

}  // namespace

// The room-built Python environment of this id: both specifications are
// checked before anything is appended.
void compile_environment(NodeContext& ctx, std::string_view id, const node_model_v9::EnvironmentComputationNode& node) {
  auto& python = std::get<node_model_v9::PythonEnvironmentComputationNode>(node.kind);
  const std::uint32_t static_protocol = ctx.protocol_lower_case(python.staticContentSpecificationId);
  const std::uint32_t scripting_protocol = ctx.protocol_lower_case(python.scriptingSpecificationId);
  env::add_python_env_creation(id, ctx.out(), python.requirementsTxtContent,
                                   python.staticContentSpecificationId, static_protocol,
                                   python.scriptingSpecificationId, scripting_protocol,
                                   python.minimumContainerMemorySize,
                                   python.extraChunkCacheSizeToAvailableMemoryRatio);
  env::add_python_env_activation(id, ctx.out(), python.staticContentSpecificationId, static_protocol);
}

// The worker configuration (masked columns only) as static content, and the
// "generate-synth-data" container that reads it at "/input/config" and the
// input table at "/input/input".
void compile_synthetic_data(NodeContext& ctx, std::string_view id, std::string_view name,
                            const data_science::shared::SyntheticDataComputationNode& node) {
  const Enclave static_enclave{node.staticContentSpecificationId, ctx.protocol(node.staticContentSpecificationId)};
  auto configuration = data_science::shared::construct_synthetic_data_worker_configuration(node);
  const proto::Text configuration_ref = arena_join(id, "_configuration");
  const proto::Blob configuration_bytes = proto::encode_length_delimited_blob(configuration);
  append_static_content(ctx, configuration_ref, arena_join(name, "_configuration"), configuration_bytes,
                        static_enclave);

  const Enclave synth_enclave{node.synthSpecificationId, ctx.protocol(node.synthSpecificationId)};
  const InputIds input = ctx.input(node.dependency);
  ViewList dependencies;
  dependencies.push_back(configuration_ref);
  input.add_to(dependencies);

  const std::string_view command[] = {"generate-synth-data"};
  const MountView mounts[] = {{"config", configuration_ref}, {"input", input.node_id}};
  append_container(ctx, arena_join(id, "_container"), name,
                   {.command = command,
                    .mount_points = mounts,
                    .enable_logs_on_error = node.enableLogsOnError,
                    .enable_logs_on_success = node.enableLogsOnSuccess},
                   dependencies, synth_enclave);
}

// The match container joins the inputs and writes the joined table with its
// statistics; the filter container, which carries the node's name, passes on
// everything but the joined rows.
void compile_match(NodeContext& ctx, std::string_view id, std::string_view name,
                   const data_science::shared::MatchingComputationNode& node) {
  std::vector<Input> inputs;
  inputs.reserve(node.dependencies.size());
  std::vector<std::string> paths;
  paths.reserve(node.dependencies.size());
  for (const auto& dependency : node.dependencies) {
    const NodeRef input = ctx.node(dependency);
    inputs.push_back({input_ids(input), input.name});
    paths.emplace_back(input.name);
  }

  const Enclave static_enclave{node.staticContentSpecificationId, ctx.protocol(node.staticContentSpecificationId)};
  auto config = data_science::shared::MatchingComputeNodeConfig::try_from(node);
  config.set_dependency_paths(std::move(paths));
  std::string config_text = config.to_json();

  const proto::Text config_ref = arena_join(id, "_matching_config");
  append_static_content(ctx, config_ref, config_ref, config_text, static_enclave);
  const proto::Text script_ref = arena_join(id, "_script");
  append_static_content(ctx, script_ref, script_ref, ctx.version.resources.match_script.text(), static_enclave);

  std::vector<MountView> mounts;
  mounts.reserve(inputs.size() + 2);
  ViewList dependencies;
  for (const auto& input : inputs) {
    input.ids.add_to(dependencies);
    mounts.push_back({input.name, input.ids.node_id});
  }
  dependencies.push_back(config_ref);
  mounts.push_back({"matching_node_config.json", config_ref});
  dependencies.push_back(script_ref);
  mounts.push_back({"match.py", script_ref});

  const Enclave enclave{node.specificationId, ctx.protocol(node.specificationId)};
  const proto::Text match_ref = arena_join(id, "_match_node");
  const std::string_view match_command[] = {"python3", "/input/match.py"};
  append_container(ctx, match_ref, match_ref,
                   {.command = match_command,
                    .mount_points = mounts,
                    .enable_logs_on_error = node.enableLogsOnError,
                    .enable_logs_on_success = node.enableLogsOnSuccess},
                   dependencies, enclave);

  const proto::Text filter_script_ref = arena_join(id, "_match_filter_script");
  append_static_content(ctx, filter_script_ref, filter_script_ref, ctx.version.resources.match_filter_script.text(),
                        static_enclave);

  const std::string_view filter_command[] = {"python3", "/input/match_filter.py"};
  const MountView filter_mounts[] = {{"match_results", match_ref}, {"match_filter.py", filter_script_ref}};
  const std::string_view filter_dependencies[] = {match_ref, filter_script_ref};
  append_container(ctx, arena_join(id, "_match_filter_node"), name,
                   {.command = filter_command,
                    .mount_points = filter_mounts,
                    .enable_logs_on_error = node.enableLogsOnError,
                    .enable_logs_on_success = node.enableLogsOnSuccess},
                   filter_dependencies, enclave);
}

}  // namespace kvl::data_science::engine::detail
