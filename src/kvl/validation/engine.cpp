#include "kvl/validation/engine.hpp"

#include <utility>

#include "kvl/env/env.hpp"
#include "kvl/env/nodes.hpp"
#include "kvl/error/error.hpp"
#include "kvl/resources/resources.hpp"

namespace kvl::validation::detail {
namespace {

using env::mount;
using env::Worker;
using Elements = std::vector<data_room::ConfigurationElement>;

constexpr std::string_view kRunScriptNode = "__validation_script";
constexpr std::string_view kCheckScriptNode = "__validation_check";
constexpr std::string_view kEnvironmentError =
    "The python environment for the validation was not constructed correctly. The environment needs to have "
    "both a creation and an activation node!";
constexpr std::string_view kLogCommand = "cp /input/upstream/container.log /output/ 2> /dev/null || :";

std::string join(std::string_view a, std::string_view b) {
  std::string result;
  result.reserve(a.size() + b.size());
  result.append(a).append(b);
  return result;
}

// The ids of one table's nodes.
struct TableIds {
  explicit TableIds(std::string_view node_id)
      : args(join(node_id, "_validation_args")),
        config(join(node_id, "_validation_config")),
        run(join(node_id, "_validation")),
        log(join(node_id, "_validation_log")),
        report(join(node_id, "_validation_report")),
        check(join(node_id, "_validation_check")) {}
  std::string args, config, run, log, report, check;
};

compute_container::StaticImage image(std::vector<std::string> command,
                                     std::vector<compute_container::MountPoint> mount_points, bool logs_on_success) {
  compute_container::StaticImage result;
  result.command = std::move(command);
  result.mount_points = std::move(mount_points);
  result.enable_logs_on_error = true;
  result.enable_logs_on_success = logs_on_success;
  return result;
}

// Creates the Python environment the run node needs unless `elements`
// already holds it; returns the environment's name.
std::string ensure_environment(const Traits& traits, Elements& elements, ElementIndex& index,
                               const Request& request, const TableIds& ids) {
  std::string name;
  bool present = false;
  if (traits.runner == Runner::PackageTableEnvironment) {
    name = ids.run;
    present = index.contains(elements, join(name, "_env_activation_script"));
  } else {
    name = std::string(kEnvironmentName);
    const bool activation = index.contains(elements, join(name, "_env_activation_script"));
    const bool creation = index.contains(elements, join(name, "_env_create"));
    if (activation != creation) throw error::CompileError(std::string(kEnvironmentError));
    present = activation;
  }
  if (!present) {
    env::add_python_env_creation(name, elements, traits.requirements, request.static_content_specification_id,
                                 request.static_content_worker_protocol, request.python_specification_id,
                                 request.python_worker_protocol, std::nullopt, std::nullopt);
    env::add_python_env_activation(name, elements, request.static_content_specification_id,
                                   request.static_content_worker_protocol);
  }
  return name;
}

data_room::ConfigurationElement package_run_node(const Request& request, const TableIds& ids,
                                                 std::string_view environment, Worker worker) {
  std::vector<compute_container::MountPoint> environment_mounts;
  std::vector<std::string> command =
      env::get_python_command(environment, environment, "run_validation.py", environment_mounts);
  std::vector<compute_container::MountPoint> mounts = {
      mount("run_validation.py", std::string(kRunScriptNode)),
      mount("validation_config", ids.config),
      mount("input_data", std::string(request.input_node_id)),
      mount("args.json", ids.args),
  };
  std::vector<std::string> dependencies = {std::string(request.input_node_id), std::string(kRunScriptNode),
                                           ids.config, ids.args};
  for (auto& point : environment_mounts) {
    dependencies.push_back(point.dependency);
    mounts.push_back(std::move(point));
  }
  return env::container_element(ids.run, image(std::move(command), std::move(mounts), true),
                                                  std::move(dependencies), worker);
}

data_room::ConfigurationElement driver_run_node(const Traits& traits, const Request& request, const TableIds& ids,
                                                Worker worker) {
  const bool parquet = traits.parquet_switch && request.should_write_parquet;
  std::vector<std::string> command = {
      "python",   "/input/run_validation.py",
      "--input",  "/input/input_data",
      "--config", "/input/validation_config",
      "--bin",    "/bin/validate",
      "--output", parquet ? "/output/dataset.parquet" : "/output/dataset.csv",
      "--report", join("/output/", kValidationReportFilename),
      "--types",  "/output/types",
  };
  if (traits.force_spark_flag && request.force_spark_validation) command.emplace_back("--force-spark");
  std::vector<compute_container::MountPoint> mounts = {
      mount("run_validation.py", std::string(kRunScriptNode)),
      mount("validation_config", ids.config),
      mount("input_data", std::string(request.input_node_id)),
  };
  std::vector<std::string> dependencies = {std::string(request.input_node_id), std::string(kRunScriptNode),
                                           ids.config};
  return env::container_element(
      ids.run, image(std::move(command), std::move(mounts), traits.run_logs_on_success), std::move(dependencies),
      worker);
}

}  // namespace

void add_nodes(const Traits& traits, Elements& elements, ElementIndex& index, const Request& request) {
  using env::container_element;
  using env::static_content_element;
  const Worker static_worker{request.static_content_specification_id, request.static_content_worker_protocol};
  const Worker python_worker{request.python_specification_id, request.python_worker_protocol};
  const TableIds ids(request.node_id);
  const bool package = traits.runner != Runner::Driver;

  std::string environment;
  if (package) environment = ensure_environment(traits, elements, index, request, ids);

  if (!index.contains(elements, kRunScriptNode))
    elements.push_back(
        static_content_element(std::string(kRunScriptNode), resources::get(traits.run_script), static_worker));
  if (!index.contains(elements, kCheckScriptNode))
    elements.push_back(
        static_content_element(std::string(kCheckScriptNode), resources::get(traits.check_script), static_worker));

  // The args node's compute node bears the config node's name; the two are
  // told apart by their element ids.
  if (package)
    elements.push_back(static_content_element(ids.args, ids.config, args_file_content(request), static_worker));
  elements.push_back(static_content_element(ids.config, config_file_content(request.validation_config), static_worker));

  elements.push_back(package ? package_run_node(request, ids, environment, python_worker)
                             : driver_run_node(traits, request, ids, python_worker));
  if (traits.log_node)
    elements.push_back(container_element(ids.log, image({"sh", "-c", std::string(kLogCommand)},
                                                        {mount("upstream", ids.run)}, true),
                                         {ids.run}, python_worker));
  elements.push_back(container_element(
      ids.report,
      image({"cp", join("/input/validation/", kValidationReportFilename), join("/output/", kValidationReportFilename)},
            {mount("validation", ids.run)}, false),
      {ids.run}, python_worker));
  elements.push_back(container_element(
      ids.check,
      image({"python", "/input/check_validation.py"},
            {mount("check_validation.py", std::string(kCheckScriptNode)), mount("validation", ids.run)}, false),
      {ids.run, std::string(kCheckScriptNode)}, python_worker));
}

std::string report_id(std::string_view node_id) { return join(node_id, "_validation_report"); }
std::string room_env_report_id() { return env::get_env_report_id(kEnvironmentName); }
std::string table_env_report_id(std::string_view node_id) {
  return env::get_env_report_id(join(node_id, "_validation"));
}

}  // namespace kvl::validation::detail
