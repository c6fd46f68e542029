#include "kvl/env/env.hpp"

#include "kvl/env/nodes.hpp"
#include "kvl/resources/resources.hpp"

namespace kvl::env {
namespace {

constexpr std::string_view kCreationScript = "_env_creation_script";
constexpr std::string_view kRequirements = "_env_requirements";
constexpr std::string_view kCreate = "_env_create";
constexpr std::string_view kReport = "_env_report";
constexpr std::string_view kActivationScript = "_env_activation_script";

// The two scripts, looked up once.
std::string_view creation_script() {
  static const std::string_view script = resources::get("data_science/v9/env/creation_script");
  return script;
}
std::string_view activation_script() {
  static const std::string_view script = resources::get("data_science/v9/env/activation_script");
  return script;
}

std::string with_suffix(std::string_view id, std::string_view suffix) {
  std::string result;
  result.reserve(id.size() + suffix.size());
  result.append(id).append(suffix);
  return result;
}

}  // namespace

std::string get_env_report_id(std::string_view id) { return with_suffix(id, kReport); }

std::string add_python_env_creation(std::string_view id, std::vector<data_room::ConfigurationElement>& elements,
                                    std::string_view requirements_txt,
                                    std::string_view static_content_specification_id,
                                    std::uint32_t static_content_worker_protocol,
                                    std::string_view python_specification_id, std::uint32_t python_worker_protocol,
                                    std::optional<std::uint64_t> minimum_container_memory_size,
                                    std::optional<float> extra_chunk_cache_size_to_available_memory_ratio) {
  const Worker static_worker{static_content_specification_id, static_content_worker_protocol};
  const Worker python_worker{python_specification_id, python_worker_protocol};
  std::string creation_script_id = with_suffix(id, kCreationScript);
  std::string requirements_id = with_suffix(id, kRequirements);
  std::string create_id = with_suffix(id, kCreate);

  elements.push_back(static_content_view_element(
      creation_script_id, creation_script_id, creation_script(), static_worker));
  elements.push_back(static_content_view_element(requirements_id, requirements_id, requirements_txt, static_worker));

  static const compute_container::ProxyConfiguration kOpenProxy = [] {
    compute_container::ProxyConfiguration proxy;
    proxy.mode.set_open_proxy();
    return proxy;
  }();
  const std::string_view build_command[] = {"python", "/input/env_creation.py"};
  const MountView build_mounts[] = {{"env_creation.py", creation_script_id}, {"requirements.txt", requirements_id}};
  elements.push_back(container_view_element(
      create_id,
      {.command = build_command,
       .mount_points = build_mounts,
       .enable_logs_on_success = true,
       .minimum_container_memory_size = minimum_container_memory_size,
       .extra_chunk_cache_size_to_available_memory_ratio = extra_chunk_cache_size_to_available_memory_ratio,
       .proxy_configuration = &kOpenProxy},
      arena_texts({creation_script_id, requirements_id}), python_worker));

  const std::string_view report_command[] = {"cp", "/input/custom_environment/report.json", "/output/report.json"};
  const MountView report_mounts[] = {{"custom_environment", create_id}};
  elements.push_back(container_view_element(
      with_suffix(id, kReport),
      {.command = report_command,
       .mount_points = report_mounts,
       .enable_logs_on_success = true,
       .minimum_container_memory_size = minimum_container_memory_size,
       .extra_chunk_cache_size_to_available_memory_ratio = extra_chunk_cache_size_to_available_memory_ratio},
      arena_texts({create_id}), python_worker));
  return creation_script_id;
}

void add_python_env_activation(std::string_view id, std::vector<data_room::ConfigurationElement>& elements,
                               std::string_view static_content_specification_id,
                               std::uint32_t static_content_worker_protocol) {
  auto& element = elements.emplace_back(static_content_view_element(
      with_suffix(id, kActivationScript), {}, activation_script(),
      Worker{static_content_specification_id, static_content_worker_protocol}));
  // The compute node bears the element's id.
  set_text(element.element.get_ComputeNode()->node_name, element.id);
}

PythonCommand::PythonCommand(std::string_view environment_id, std::string_view activation_id,
                             std::string_view script_file_name)
    : environment(arena_join(environment_id, kCreate)),
      activation(arena_join(activation_id, kActivationScript)),
      script(arena_join("/input/", script_file_name)) {}

namespace {

template <class Mounts>
std::vector<std::string> python_command(std::string_view environment_id, std::string_view activation_id,
                                        std::string_view script_file_name, Mounts& mount_points) {
  mount_points.push_back(mount("custom_environment", with_suffix(environment_id, kCreate)));
  mount_points.push_back(mount("env_activation.sh", with_suffix(activation_id, kActivationScript)));
  return {"bash", "/input/env_activation.sh", with_suffix("/input/", script_file_name)};
}

}  // namespace

std::vector<std::string> get_python_command(std::string_view environment_id, std::string_view activation_id,
                                            std::string_view script_file_name,
                                            std::vector<compute_container::MountPoint>& mount_points) {
  return python_command(environment_id, activation_id, script_file_name, mount_points);
}

std::vector<std::string> get_python_command(std::string_view environment_id, std::string_view activation_id,
                                            std::string_view script_file_name,
                                            proto::List<compute_container::MountPoint>& mount_points) {
  return python_command(environment_id, activation_id, script_file_name, mount_points);
}

}  // namespace kvl::env
