// Builders of the two kinds of compute node that the room-built Python
// environments and the validation pipelines append: static-content nodes
// (a fixed file served by the driver enclave) and container nodes (a command
// run by the Python container worker).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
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
// `content`. That of an embedded resource is encoded when the library is
// built (kvl/resources); the result refers to it.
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

// ---- elements built from views -------------------------------------------
//
// The elements a compile appends are encoded soon after and dropped. The
// builders below take what they write as views and place it where making
// it takes no heap block of its own: texts in the thread's open message
// arena (proto::detail::MessageArena; owned when none is open), container
// images in storage the thread keeps between calls. What they write is
// byte for byte what the builders above write from the same values.

// `text` copied into the thread's open message arena (owned when none is
// open, or when it is short enough to be held in the string itself); it
// reads like an owned text either way.
proto::Text arena_text(std::string_view text);

// The same, assigned to `field` in place.
void set_text(proto::Text& field, std::string_view text);

// `a` followed by `b`, written straight into the arena as arena_text.
proto::Text arena_join(std::string_view a, std::string_view b);

// The same for each of `texts`, in order.
proto::TextList arena_texts(std::initializer_list<std::string_view> texts);
proto::TextList arena_texts(std::span<const std::string_view> texts);

// A mount point given by views: the output of `dependency` at "/input/" + `path`.
struct MountView {
  std::string_view path;
  std::string_view dependency;
};

// A container image given by views; its output path is always "/output".
struct ImageView {
  std::span<const std::string_view> command;
  std::span<const MountView> mount_points;
  bool enable_logs_on_error = true;
  bool enable_logs_on_success = false;
  std::optional<std::uint64_t> minimum_container_memory_size{};
  std::optional<float> extra_chunk_cache_size_to_available_memory_ratio{};
  const compute_container::ProxyConfiguration* proxy_configuration = nullptr;  // none when null
};

// The encoded worker configuration of a container running `image` (as
// container_element encodes it). The image is assembled in a message that
// the thread keeps, whose texts view the image's texts for the encode
// (nothing is copied before the encode writes them).
proto::Blob container_configuration(const ImageView& image);

// A branch element `id` whose compute node is named `node_name` (texts in
// the arena, as arena_text).
data_room::ConfigurationElement branch_element(std::string id, std::string_view node_name, proto::Blob config,
                                               proto::TextList dependencies,
                                               data_room::ComputeNodeOutputFormat format, Worker worker);

// A static-content element `id` whose compute node is named `node_name`
// and serves `content`, as static_content_element.
data_room::ConfigurationElement static_content_view_element(std::string id, std::string_view node_name,
                                                            std::string_view content, Worker worker);

// A container element `id` (compute node of the same name, zip output) that
// runs `image`, as container_element.
data_room::ConfigurationElement container_view_element(std::string id, const ImageView& image,
                                                       proto::TextList dependencies, Worker worker);

}  // namespace kvl::env

// The builders' former namespace, for callers written against it.
namespace kvl::data_science::v9 {
namespace env = ::kvl::env;
}  // namespace kvl::data_science::v9
