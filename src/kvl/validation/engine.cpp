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

using env::ElementSink;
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

// The ids of one table's nodes, written into the arena (env::arena_text);
// the elements copy what they keep of them.
struct TableIds {
  explicit TableIds(std::string_view node_id)
      : args(env::arena_join(node_id, "_validation_args")),
        config(env::arena_join(node_id, "_validation_config")),
        run(env::arena_join(node_id, "_validation")),
        log(env::arena_join(node_id, "_validation_log")),
        report(env::arena_join(node_id, "_validation_report")),
        check(env::arena_join(node_id, "_validation_check")) {}
  proto::Text args, config, run, log, report, check;
};

// Ids of the room-wide environment's nodes that tell whether it exists.
constexpr std::string_view kEnvironmentActivation = "__validation_python_env_env_activation_script";
constexpr std::string_view kEnvironmentCreate = "__validation_python_env_env_create";

// The static-content configuration of the args file: one of eight, each
// encoded once per process and lent.
const proto::Blob& args_configuration(const Request& request) {
  static const auto* encodings = [] {
    auto* all = new std::array<std::pair<std::string, proto::Blob>, 8>();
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
      auto& [bytes, lent] = (*all)[bits];
      bytes = std::string(env::static_content_configuration(args_file_content(switches)).str());
      lent = proto::Blob::lend(bytes);
    }
    return all;
  }();
  const unsigned bits = (request.should_write_parquet ? 1 : 0) | (request.force_spark_validation ? 2 : 0) |
                        (request.should_drop_invalid_rows ? 4 : 0);
  return (*encodings)[bits].second;
}

// Creates the Python environment the run node needs unless `elements`
// already holds it; returns the environment's name.
std::string_view ensure_environment(const Traits& traits, ElementSink out, ElementIndex& index,
                                    const Request& request, const TableIds& ids) {
  std::string_view name;
  bool present = false;
  if (traits.runner == Runner::PackageTableEnvironment) {
    name = ids.run;
    present = index.contains(out.elements(), join(name, "_env_activation_script"));
  } else {
    name = kEnvironmentName;
    const bool activation = index.contains(out.elements(), kEnvironmentActivation);
    const bool creation = index.contains(out.elements(), kEnvironmentCreate);
    if (activation != creation) throw error::CompileError(std::string(kEnvironmentError));
    present = activation;
  }
  if (!present) {
    env::add_python_env_creation(name, out, traits.requirements, request.static_content_specification_id,
                                 request.static_content_worker_protocol, request.python_specification_id,
                                 request.python_worker_protocol, std::nullopt, std::nullopt);
    env::add_python_env_activation(name, out, request.static_content_specification_id,
                                   request.static_content_worker_protocol);
  }
  return name;
}

void add_package_run_node(ElementSink out, const Request& request, const TableIds& ids, std::string_view environment,
                          Worker worker) {
  const env::PythonCommand python(environment, environment, "run_validation.py");
  const auto command = python.command();
  const auto environment_mounts = python.mount_points();
  const MountView mounts[] = {
      {"run_validation.py", kRunScriptNode},  {"validation_config", ids.config},
      {"input_data", request.input_node_id}, {"args.json", ids.args},
      environment_mounts[0],                  environment_mounts[1],
  };
  env::add_container(out, ids.run, {.command = command, .mount_points = mounts, .enable_logs_on_success = true},
                     {request.input_node_id, kRunScriptNode, ids.config, ids.args, environment_mounts[0].dependency,
                      environment_mounts[1].dependency},
                     worker);
}

void add_driver_run_node(ElementSink out, const Traits& traits, const Request& request, const TableIds& ids,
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
      {"validation_config", ids.config},
      {"input_data", request.input_node_id},
  };
  env::add_container(out, ids.run,
                     {.command = std::span(command).first(force_spark ? 15 : 14),
                      .mount_points = mounts,
                      .enable_logs_on_success = traits.run_logs_on_success},
                     {request.input_node_id, kRunScriptNode, ids.config}, worker);
}

}  // namespace

void add_nodes(const Traits& traits, ElementSink out, ElementIndex& index, const Request& request) {
  const Worker static_worker{request.static_content_specification_id, request.static_content_worker_protocol};
  const Worker python_worker{request.python_specification_id, request.python_worker_protocol};
  const TableIds ids(request.node_id);
  const bool package = traits.runner != Runner::Driver;

  std::string_view environment;
  if (package) environment = ensure_environment(traits, out, index, request, ids);

  if (!index.contains(out.elements(), kRunScriptNode))
    env::add_static_content(out, kRunScriptNode, kRunScriptNode, resources::get(traits.run_script), static_worker);
  if (!index.contains(out.elements(), kCheckScriptNode))
    env::add_static_content(out, kCheckScriptNode, kCheckScriptNode, resources::get(traits.check_script),
                            static_worker);

  // The args node's compute node bears the config node's name; the two are
  // told apart by their element ids.
  if (package)
    env::add_branch(out, ids.args, ids.config, args_configuration(request), {},
                    data_room::ComputeNodeOutputFormat::Raw, static_worker);
  env::add_static_content(out, ids.config, ids.config, config_file_content(request.validation_config),
                          static_worker);

  if (package) {
    add_package_run_node(out, request, ids, environment, python_worker);
  } else {
    add_driver_run_node(out, traits, request, ids, python_worker);
  }
  if (traits.log_node) {
    const std::string_view command[] = {"sh", "-c", kLogCommand};
    const MountView mounts[] = {{"upstream", ids.run}};
    env::add_container(out, ids.log, {.command = command, .mount_points = mounts, .enable_logs_on_success = true},
                       {ids.run.str()}, python_worker);
  }
  {
    const std::string_view command[] = {"cp", kInputReport, kOutputReport};
    const MountView mounts[] = {{"validation", ids.run}};
    env::add_container(out, ids.report, {.command = command, .mount_points = mounts}, {ids.run.str()},
                       python_worker);
  }
  const std::string_view command[] = {"python", "/input/check_validation.py"};
  const MountView mounts[] = {{"check_validation.py", kCheckScriptNode}, {"validation", ids.run}};
  env::add_container(out, ids.check, {.command = command, .mount_points = mounts}, {ids.run.str(), kCheckScriptNode},
                     python_worker);
}

std::string report_id(std::string_view node_id) { return join(node_id, "_validation_report"); }
std::string config_id(std::string_view node_id) { return join(node_id, "_validation_config"); }
std::string room_env_report_id() { return env::get_env_report_id(kEnvironmentName); }
std::string table_env_report_id(std::string_view node_id) {
  return env::get_env_report_id(join(node_id, "_validation"));
}

}  // namespace kvl::validation::detail
