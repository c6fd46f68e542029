// The one engine behind every version of the validation pipeline. The
// versions differ only in the facts of their Traits (traits.cpp); their entry
// points (v2/ ... v15/) translate their own parameter lists into a Request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kvl/proto/data_room.pb.hpp"
#include "kvl/validation/element_index.hpp"
#include "kvl/validation_config/validation_config.hpp"

namespace kvl::validation::detail {

// How the run node validates the table.
enum class Runner {
  // Through the validation package in the room-wide Python environment
  // "__validation_python_env", with an args node for the switches.
  PackageRoomEnvironment,
  // As PackageRoomEnvironment, but every table has its own environment,
  // named after its run node.
  PackageTableEnvironment,
  // The version's own driver script started with python, the switches passed
  // as command-line flags.
  Driver,
};

struct Traits {
  int version;
  Runner runner;
  std::string_view run_script;    // resource name of the run script
  std::string_view check_script;  // resource name of the check script
  std::string_view requirements;  // requirements text of the environment (package runners)
  bool parquet_switch;            // Driver: should_write_parquet selects the table path (else always CSV)
  bool force_spark_flag;          // Driver: "--force-spark" when force_spark_validation is set
  bool log_node;                  // a log node copies the run node's container log
  bool run_logs_on_success;       // the run node keeps its log also on success
};

const Traits& traits(int version);

struct Request {
  std::string_view input_node_id;
  std::string_view node_id;
  const validation_config::ValidationConfig& validation_config;
  std::string_view static_content_specification_id;
  std::uint32_t static_content_worker_protocol;
  std::string_view python_specification_id;
  std::uint32_t python_worker_protocol;
  bool should_write_parquet = false;
  bool force_spark_validation = false;
  bool should_drop_invalid_rows = false;
};

// Appends the pipeline of one table; throws kvl::error::CompileError.
void add_nodes(const Traits& traits, std::vector<data_room::ConfigurationElement>& elements, ElementIndex& index,
               const Request& request);

// The compact JSON of the configuration file: `config` with hashed columns
// written in their hashed format.
std::string config_file_content(const validation_config::ValidationConfig& config);

// The compact JSON of the args file: the three switches of the request.
std::string args_file_content(const Request& request);

inline constexpr std::string_view kValidationReportFilename = "validation-report.json";
inline constexpr std::string_view kEnvironmentName = "__validation_python_env";

std::string report_id(std::string_view node_id);
std::string config_id(std::string_view node_id);
std::string room_env_report_id();
std::string table_env_report_id(std::string_view node_id);

}  // namespace kvl::validation::detail
