#include "kvl/validation/engine.hpp"

#include <array>
#include <span>
#include <utility>

#include "kvl/env/env.hpp"
#include "kvl/env/nodes.hpp"
#include "kvl/error/error.hpp"
#include "kvl/resources/resources.hpp"

namespace kvl::validation::detail {
namespace {

using env::MountView;
using env::Worker;
using Elements = std::vector<data_room::ConfigurationElement>;

constexpr std::string_view kRunScriptNode = "__validation_script";
constexpr std::string_view kCheckScriptNode = "__validation_check";
constexpr std::string_view kEnvironmentError =
    "The python environment for the validation was not constructed correctly. The environment needs to have "
    "both a creation and an activation node!";
constexpr std::string_view kLogCommand = "cp /input/upstream/container.log /output/ 2> /dev/null || :";
constexpr std::string_view kInputReport = "/input/validation/validation-report.json";
constexpr std::string_view kOutputReport = "/output/validation-report.json";
static_assert(kInputReport.ends_with(kValidationReportFilename) && kOutputReport.ends_with(kValidationReportFilename));

std::string join(std::string_view a, std::string_view b) {
  std::string result;
  result.reserve(a.size() + b.size());
  result.append(a).append(b);
  return result;
}

// The ids of one table's nodes: each moves into its element; the ids that
// later elements name are also kept as texts of the arena (env::arena_text).
struct TableIds {
  explicit TableIds(std::string_view node_id)
      : args(join(node_id, "_validation_args")),
        config(join(node_id, "_validation_config")),
        run(join(node_id, "_validation")),
        log(join(node_id, "_validation_log")),
        report(join(node_id, "_validation_report")),
        check(join(node_id, "_validation_check")),
        args_ref(env::arena_text(args)),
        config_ref(env::arena_text(config)),
        run_ref(env::arena_text(run)) {}
  std::string args, config, run, log, report, check;
  proto::Text args_ref, config_ref, run_ref;
};

// Ids of the room-wide environment's nodes that tell whether it exists.
constexpr std::string_view kEnvironmentActivation = "__validation_python_env_env_activation_script";
constexpr std::string_view kEnvironmentCreate = "__validation_python_env_env_create";

// The static-content configuration of the args file: one of eight, each
// encoded once per process and lent.
proto::Blob args_configuration(const Request& request) {
  static const auto* encodings = [] {
    auto* all = new std::array<std::string, 8>();
    const validation_config::ValidationConfig unused;
    for (unsigned bits = 0; bits < all->size(); ++bits) {
      Request switches{.input_node_id = {},
                       .node_id = {},
                       .validation_config = unused,
                       .static_content_specification_id = {},
                       .static_content_worker_protocol = 0,
                       .python_specification_id = {},
                       .python_worker_protocol = 0,
                       .should_write_parquet = (bits & 1) != 0,
                       .force_spark_validation = (bits & 2) != 0,
                       .should_drop_invalid_rows = (bits & 4) != 0};
      (*all)[bits] = std::string(env::static_content_configuration(args_file_content(switches)).str());
    }
    return all;
  }();
  const unsigned bits = (request.should_write_parquet ? 1 : 0) | (request.force_spark_validation ? 2 : 0) |
                        (request.should_drop_invalid_rows ? 4 : 0);
  return proto::Blob::lend((*encodings)[bits]);
}

// Creates the Python environment the run node needs unless `elements`
// already holds it; returns the environment's name.
std::string_view ensure_environment(const Traits& traits, Elements& elements, ElementIndex& index,
                                    const Request& request, const TableIds& ids) {
  std::string_view name;
  bool present = false;
  if (traits.runner == Runner::PackageTableEnvironment) {
    name = ids.run_ref;
    present = index.contains(elements, join(name, "_env_activation_script"));
  } else {
    name = kEnvironmentName;
    const bool activation = index.contains(elements, kEnvironmentActivation);
    const bool creation = index.contains(elements, kEnvironmentCreate);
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

data_room::ConfigurationElement package_run_node(const Request& request, TableIds& ids,
                                                 std::string_view environment, Worker worker) {
  const env::PythonCommand python(environment, environment, "run_validation.py");
  const auto command = python.command();
  const auto environment_mounts = python.mount_points();
  const MountView mounts[] = {
      {"run_validation.py", kRunScriptNode},  {"validation_config", ids.config_ref},
      {"input_data", request.input_node_id}, {"args.json", ids.args_ref},
      environment_mounts[0],                  environment_mounts[1],
  };
  return env::container_view_element(
      std::move(ids.run), {.command = command, .mount_points = mounts, .enable_logs_on_success = true},
      env::arena_texts({request.input_node_id, kRunScriptNode, ids.config_ref, ids.args_ref,
                        environment_mounts[0].dependency, environment_mounts[1].dependency}),
      worker);
}

data_room::ConfigurationElement driver_run_node(const Traits& traits, const Request& request, TableIds& ids,
                                                Worker worker) {
  const bool parquet = traits.parquet_switch && request.should_write_parquet;
  const std::string_view command[] = {
      "python",   "/input/run_validation.py",
      "--input",  "/input/input_data",
      "--config", "/input/validation_config",
      "--bin",    "/bin/validate",
      "--output", parquet ? "/output/dataset.parquet" : "/output/dataset.csv",
      "--report", kOutputReport,
      "--types",  "/output/types",
      "--force-spark",
  };
  const bool force_spark = traits.force_spark_flag && request.force_spark_validation;
  const MountView mounts[] = {
      {"run_validation.py", kRunScriptNode},
      {"validation_config", ids.config_ref},
      {"input_data", request.input_node_id},
  };
  return env::container_view_element(
      std::move(ids.run),
      {.command = std::span(command).first(force_spark ? 15 : 14),
       .mount_points = mounts,
       .enable_logs_on_success = traits.run_logs_on_success},
      env::arena_texts({request.input_node_id, kRunScriptNode, ids.config_ref}), worker);
}

}  // namespace

void add_nodes(const Traits& traits, Elements& elements, ElementIndex& index, const Request& request) {
  using env::container_view_element;
  using env::static_content_view_element;
  const Worker static_worker{request.static_content_specification_id, request.static_content_worker_protocol};
  const Worker python_worker{request.python_specification_id, request.python_worker_protocol};
  TableIds ids(request.node_id);
  const bool package = traits.runner != Runner::Driver;

  std::string_view environment;
  if (package) environment = ensure_environment(traits, elements, index, request, ids);

  if (!index.contains(elements, kRunScriptNode))
    elements.push_back(static_content_view_element(std::string(kRunScriptNode), kRunScriptNode,
                                                   resources::get(traits.run_script), static_worker));
  if (!index.contains(elements, kCheckScriptNode))
    elements.push_back(static_content_view_element(std::string(kCheckScriptNode), kCheckScriptNode,
                                                   resources::get(traits.check_script), static_worker));

  // The args node's compute node bears the config node's name; the two are
  // told apart by their element ids.
  if (package)
    elements.push_back(env::branch_element(std::move(ids.args), ids.config_ref, args_configuration(request), {},
                                           data_room::ComputeNodeOutputFormat::Raw, static_worker));
  elements.push_back(static_content_view_element(std::move(ids.config), ids.config_ref,
                                                 config_file_content(request.validation_config), static_worker));

  elements.push_back(package ? package_run_node(request, ids, environment, python_worker)
                             : driver_run_node(traits, request, ids, python_worker));
  if (traits.log_node) {
    const std::string_view command[] = {"sh", "-c", kLogCommand};
    const MountView mounts[] = {{"upstream", ids.run_ref}};
    elements.push_back(container_view_element(
        std::move(ids.log), {.command = command, .mount_points = mounts, .enable_logs_on_success = true},
        env::arena_texts({ids.run_ref}), python_worker));
  }
  {
    const std::string_view command[] = {"cp", kInputReport, kOutputReport};
    const MountView mounts[] = {{"validation", ids.run_ref}};
    elements.push_back(container_view_element(std::move(ids.report), {.command = command, .mount_points = mounts},
                                              env::arena_texts({ids.run_ref}), python_worker));
  }
  const std::string_view command[] = {"python", "/input/check_validation.py"};
  const MountView mounts[] = {{"check_validation.py", kCheckScriptNode}, {"validation", ids.run_ref}};
  elements.push_back(container_view_element(std::move(ids.check), {.command = command, .mount_points = mounts},
                                            env::arena_texts({ids.run_ref, kCheckScriptNode}), python_worker));
}

std::string report_id(std::string_view node_id) { return join(node_id, "_validation_report"); }
std::string config_id(std::string_view node_id) { return join(node_id, "_validation_config"); }
std::string room_env_report_id() { return env::get_env_report_id(kEnvironmentName); }
std::string table_env_report_id(std::string_view node_id) {
  return env::get_env_report_id(join(node_id, "_validation"));
}

}  // namespace kvl::validation::detail
