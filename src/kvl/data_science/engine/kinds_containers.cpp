// Kinds run by the container worker: scripting, Python environments,
// synthetic data and matching.
#include <utility>

#include "kvl/data_science/shared/matching.hpp"
#include "kvl/data_science/shared/synthetic_data.hpp"
#include "kvl/data_science/engine/kinds.hpp"
#include "kvl/data_science/engine/resources.hpp"
#include "kvl/env/env.hpp"
#include "kvl/proto/codec.hpp"

namespace kvl::data_science::engine::detail {

// One static node per script file and a container that mounts them with the
// outputs of the dependencies. A Python script always runs through the safe
// error wrapper, mounted as "script.py", which imports the user's script from
// "__main_script.py"; with an environment it runs through that environment's
// activation script.
void compile_scripting(NodeContext& ctx, std::string id, std::string name,
                       const node_model_v9::ScriptingComputationNodeV9& node,
                       std::optional<::compute_container::ProxyConfiguration> proxy_configuration) {
  const Enclave static_enclave{node.staticContentSpecificationId, ctx.protocol(node.staticContentSpecificationId)};

  std::vector<::compute_container::MountPoint> script_mounts;
  script_mounts.reserve(node.additionalScripts.size());
  for (std::size_t i = 0; i < node.additionalScripts.size(); ++i) {
    auto& script = node.additionalScripts[i];
    std::string script_id = suffixed(id, "_script_" + std::to_string(i));
    script_mounts.push_back(mount("code/" + script.name, script_id));
    append_static_content(ctx, std::move(script_id), std::move(script.name), script.content, static_enclave);
  }

  const std::string main_id = suffixed(id, "_main_script");
  std::string file_name;
  std::vector<std::string> command;
  std::vector<::compute_container::MountPoint> extra_mounts;
  if (node.scriptingLanguage.index() == node_model_v9::ScriptingLanguageV9::kR) {
    append_static_content(ctx, main_id, std::move(node.mainScript.name), node.mainScript.content, static_enclave);
    file_name = "script.R";
    command = {"Rscript", "/input/" + file_name};
  } else {
    const auto& options = std::get<node_model_v9::ScriptingLanguageV9::kPython>(node.scriptingLanguage);
    std::string wrapped_id = suffixed(id, "_main_script_wrapped");
    append_static_content(ctx, main_id, node.mainScript.name, node_resource(ctx.version.resources.python_wrapper),
                          static_enclave);
    append_static_content(ctx, wrapped_id, suffixed(node.mainScript.name, "_wrapped"), node.mainScript.content,
                          static_enclave);
    file_name = "script.py";
    extra_mounts.push_back(mount("__main_script.py", std::move(wrapped_id)));
    if (options.customVirtualEnvironmentId) {
      const std::string& environment = *options.customVirtualEnvironmentId;
      command = env::get_python_command(environment, environment, file_name, extra_mounts);
    } else {
      command = {"python", "/input/" + file_name};
    }
  }

  std::vector<std::string> dependencies;
  dependencies.reserve(1 + script_mounts.size() + node.dependencies.size() + extra_mounts.size());
  dependencies.push_back(main_id);
  for (const auto& point : script_mounts) dependencies.push_back(point.dependency);
  std::vector<std::string> input_ids = collect_dependency_node_ids(node.dependencies, ctx.nodes, dependencies);
  for (const auto& point : extra_mounts) dependencies.push_back(point.dependency);

  ::compute_container::StaticImage image;
  image.command = std::move(command);
  image.mount_points.reserve(1 + script_mounts.size() + input_ids.size() + extra_mounts.size());
  image.mount_points.push_back(mount(file_name, main_id));
  for (auto& point : script_mounts) image.mount_points.push_back(std::move(point));
  for (std::size_t i = 0; i < input_ids.size(); ++i) {
    image.mount_points.push_back(mount(get_dependency_node_name(node.dependencies[i], ctx.nodes), std::move(input_ids[i])));
  }
  for (auto& point : extra_mounts) image.mount_points.push_back(std::move(point));
  image.enable_logs_on_error = node.enableLogsOnError;
  image.enable_logs_on_success = node.enableLogsOnSuccess;
  image.minimum_container_memory_size = node.minimumContainerMemorySize;
  image.extra_chunk_cache_size_to_available_memory_ratio = node.extraChunkCacheSizeToAvailableMemoryRatio;
  if (proxy_configuration) image.proxy_configuration = std::move(*proxy_configuration);

  const Enclave container_enclave{node.scriptingSpecificationId, ctx.protocol(node.scriptingSpecificationId)};
  append_container(ctx, suffixed(id, "_container"), std::move(name), std::move(image), std::move(dependencies),
                   container_enclave);
}

// The room-built Python environment of this id: both specifications are
// checked before anything is appended.
void compile_environment(NodeContext& ctx, std::string id, const node_model_v9::EnvironmentComputationNode& node) {
  auto& python = std::get<node_model_v9::PythonEnvironmentComputationNode>(node.kind);
  const std::uint32_t static_protocol = ctx.protocol_lower_case(python.staticContentSpecificationId);
  const std::uint32_t scripting_protocol = ctx.protocol_lower_case(python.scriptingSpecificationId);
  env::add_python_env_creation(id, ctx.elements, python.requirementsTxtContent,
                                   python.staticContentSpecificationId, static_protocol,
                                   python.scriptingSpecificationId, scripting_protocol,
                                   python.minimumContainerMemorySize,
                                   python.extraChunkCacheSizeToAvailableMemoryRatio);
  env::add_python_env_activation(id, ctx.elements, python.staticContentSpecificationId, static_protocol);
}

// The worker configuration (masked columns only) as static content, and the
// "generate-synth-data" container that reads it at "/input/config" and the
// input table at "/input/input".
void compile_synthetic_data(NodeContext& ctx, std::string id, std::string name,
                            const data_science::shared::SyntheticDataComputationNode& node) {
  const Enclave static_enclave{node.staticContentSpecificationId, ctx.protocol(node.staticContentSpecificationId)};
  auto configuration = data_science::shared::construct_synthetic_data_worker_configuration(node);
  std::string configuration_id = suffixed(id, "_configuration");
  append_static_content(ctx, configuration_id, suffixed(name, "_configuration"),
                        proto::encode_length_delimited(configuration), static_enclave);

  std::vector<std::string> dependencies{configuration_id};
  const Enclave synth_enclave{node.synthSpecificationId, ctx.protocol(node.synthSpecificationId)};
  std::string input = ctx.dependency(node.dependency).add_to_dependencies(dependencies);

  ::compute_container::StaticImage image;
  image.command = {"generate-synth-data"};
  image.mount_points.push_back(mount("config", std::move(configuration_id)));
  image.mount_points.push_back(mount("input", std::move(input)));
  image.enable_logs_on_error = node.enableLogsOnError;
  image.enable_logs_on_success = node.enableLogsOnSuccess;
  append_container(ctx, suffixed(id, "_container"), std::move(name), std::move(image), std::move(dependencies),
                   synth_enclave);
}

// The match container joins the inputs and writes the joined table with its
// statistics; the filter container, which carries the node's name, passes on
// everything but the joined rows.
void compile_match(NodeContext& ctx, std::string id, std::string name,
                   const data_science::shared::MatchingComputationNode& node) {
  std::vector<std::string> dependencies;
  std::vector<std::string> paths;
  ::compute_container::StaticImage image;
  paths.reserve(node.dependencies.size());
  image.mount_points.reserve(node.dependencies.size() + 2);
  for (const auto& dependency : node.dependencies) {
    const NodeV9& input = ctx.node(dependency);
    std::string node_id = engine::get_enclave_dependency_node_id_from_node(input).add_to_dependencies(dependencies);
    paths.push_back(input.name);
    image.mount_points.push_back(mount(input.name, std::move(node_id)));
  }

  const Enclave static_enclave{node.staticContentSpecificationId, ctx.protocol(node.staticContentSpecificationId)};
  auto config = data_science::shared::MatchingComputeNodeConfig::try_from(node);
  config.set_dependency_paths(std::move(paths));
  std::string config_text = config.to_json();

  std::string config_id = suffixed(id, "_matching_config");
  append_static_content(ctx, config_id, config_id, config_text, static_enclave);
  dependencies.push_back(config_id);
  image.mount_points.push_back(mount("matching_node_config.json", config_id));

  std::string script_id = suffixed(id, "_script");
  append_static_content(ctx, script_id, script_id, node_resource(ctx.version.resources.match_script), static_enclave);
  dependencies.push_back(script_id);
  image.mount_points.push_back(mount("match.py", script_id));

  image.command = {"python3", "/input/match.py"};
  image.enable_logs_on_error = node.enableLogsOnError;
  image.enable_logs_on_success = node.enableLogsOnSuccess;

  const Enclave enclave{node.specificationId, ctx.protocol(node.specificationId)};
  std::string match_id = suffixed(id, "_match_node");
  append_container(ctx, match_id, match_id, std::move(image), std::move(dependencies), enclave);

  std::string filter_script_id = suffixed(id, "_match_filter_script");
  append_static_content(ctx, filter_script_id, filter_script_id,
                        node_resource(ctx.version.resources.match_filter_script), static_enclave);

  ::compute_container::StaticImage filter;
  filter.command = {"python3", "/input/match_filter.py"};
  filter.mount_points.push_back(mount("match_results", match_id));
  filter.mount_points.push_back(mount("match_filter.py", filter_script_id));
  filter.enable_logs_on_error = node.enableLogsOnError;
  filter.enable_logs_on_success = node.enableLogsOnSuccess;
  append_container(ctx, suffixed(id, "_match_filter_node"), std::move(name), std::move(filter),
                   {std::move(match_id), std::move(filter_script_id)}, enclave);
}

}  // namespace kvl::data_science::engine::detail
