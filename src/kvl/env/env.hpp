// Python virtual environments that a room builds for itself.
//
// A build container installs the packages of a requirements text into a fresh
// virtual environment and publishes it as an archive; a report container
// copies the build's report out; a container that wants the environment mounts
// the archive and an activation script and runs its own Python script through
// that script. An environment `id` gives the nodes
//   id + "_env_creation_script"    static: the creation script
//   id + "_env_requirements"       static: the requirements text
//   id + "_env_create"             container: builds the environment
//   id + "_env_report"             container: copies the build report
//   id + "_env_activation_script"  static: the activation script
// The operations only append elements; whether an environment of the same id
// already exists is each caller's concern.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvl/env/nodes.hpp"
#include "kvl/proto/compute_container.pb.hpp"
#include "kvl/proto/data_room.pb.hpp"

namespace kvl::env {

// The node whose result is the build report of environment `id`.
std::string get_env_report_id(std::string_view id);

// Appends the creation-script, requirements, build and report nodes of
// environment `id`, in this order, and returns the creation-script node's id.
// Both containers carry the two memory settings when given; only the build
// container has network access (an open proxy), for pip.
std::string add_python_env_creation(std::string_view id, std::vector<data_room::ConfigurationElement>& elements,
                                    std::string_view requirements_txt,
                                    std::string_view static_content_specification_id,
                                    std::uint32_t static_content_worker_protocol,
                                    std::string_view python_specification_id, std::uint32_t python_worker_protocol,
                                    std::optional<std::uint64_t> minimum_container_memory_size,
                                    std::optional<float> extra_chunk_cache_size_to_available_memory_ratio);

// Appends the activation-script node id + "_env_activation_script".
void add_python_env_activation(std::string_view id, std::vector<data_room::ConfigurationElement>& elements,
                               std::string_view static_content_specification_id,
                               std::uint32_t static_content_worker_protocol);

// The command that runs "/input/" + script_file_name in environment
// `environment_id` through the activation script of `activation_id`. Appends
// to `mount_points` the environment archive ("custom_environment") and the
// activation script ("env_activation.sh"); the caller mounts its script and
// lists the two mounted nodes among its container's dependencies.
std::vector<std::string> get_python_command(std::string_view environment_id, std::string_view activation_id,
                                            std::string_view script_file_name,
                                            std::vector<compute_container::MountPoint>& mount_points);
// The same, appending to the mount points of a StaticImage.
std::vector<std::string> get_python_command(std::string_view environment_id, std::string_view activation_id,
                                            std::string_view script_file_name,
                                            proto::List<compute_container::MountPoint>& mount_points);

// The same command and mounts for the view builders of nodes.hpp: the two
// mounted nodes' ids (texts in the open message arena, see arena_text) and
// the script's path, which the views refer to.
struct PythonCommand {
  PythonCommand(std::string_view environment_id, std::string_view activation_id, std::string_view script_file_name);

  proto::Text environment;  // environment_id + "_env_create", mounted as "custom_environment"
  proto::Text activation;   // activation_id + "_env_activation_script", mounted as "env_activation.sh"
  proto::Text script;       // "/input/" + script_file_name

  std::array<std::string_view, 3> command() const { return {"bash", "/input/env_activation.sh", script}; }
  std::array<MountView, 2> mount_points() const {
    return {MountView{"custom_environment", environment}, MountView{"env_activation.sh", activation}};
  }
};

}  // namespace kvl::env

// The builders' former namespace, for callers written against it.
namespace kvl::data_science::v9 {
namespace env = ::kvl::env;
}  // namespace kvl::data_science::v9
