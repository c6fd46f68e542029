// Builders of the two kinds of compute node that the room-built Python
// environments and the validation pipelines append: static-content nodes
// (a fixed file served by the driver enclave) and container nodes (a command
// run by the Python container worker).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kvl/proto/compute_container.pb.hpp"
#include "kvl/proto/data_room.pb.hpp"

namespace kvl::env {

// Where a node runs: the enclave specification's element id and its worker
// protocol version.
struct Worker {
  std::string_view specification_id;
  std::uint32_t protocol;
};

// The encoded worker configuration of a static-content node that serves
// `content`. The configuration of an embedded resource is the same on every
// call and is encoded once per process; the result refers to that encoding.
proto::Blob static_content_configuration(std::string_view content);

// A static-content element `id` whose compute node is named `node_name` and
// serves `content` (raw output, no dependencies).
data_room::ConfigurationElement static_content_element(std::string id, std::string node_name,
                                                       std::string_view content, Worker worker);

// A static-content element whose compute node bears the element's own id.
inline data_room::ConfigurationElement static_content_element(std::string id, std::string_view content,
                                                              Worker worker) {
  std::string node_name = id;
  return static_content_element(std::move(id), std::move(node_name), content, worker);
}

// A container element `id` (compute node of the same name, zip output) that
// runs `image`; its output path is always "/output".
data_room::ConfigurationElement container_element(std::string id, compute_container::StaticImage image,
                                                  std::vector<std::string> dependencies, Worker worker);

// A mount point: the output of `dependency` at "/input/" + `path`.
compute_container::MountPoint mount(std::string path, std::string dependency);

}  // namespace kvl::env

// The builders' former namespace, for callers written against it.
namespace kvl::data_science::v9 {
namespace env = ::kvl::env;
}  // namespace kvl::data_science::v9
