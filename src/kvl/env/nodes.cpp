#include "kvl/env/nodes.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "kvl/proto/arena.hpp"
#include "kvl/proto/codec.hpp"
#include "kvl/proto/static_content.pb.hpp"
#include "kvl/resources/resources.hpp"

namespace kvl::env {
namespace {

// A branch element whose node name and specification id `put` writes into
// their fields: owned, or into the open message arena (set_text).
template <class Name, class Dependencies, class Put>
data_room::ConfigurationElement make_branch_element(std::string id, Name&& node_name, proto::Blob config,
                                                    Dependencies&& dependencies,
                                                    data_room::ComputeNodeOutputFormat format, Worker worker, Put put) {
  data_room::ConfigurationElement element;
  element.id.owned().swap(id);  // a fresh field: swapped in
  data_room::ComputeNode& node = element.element.set_ComputeNode();
  put(node.node_name, std::forward<Name>(node_name));
  data_room::ComputeNodeBranch& branch = node.node.set_Branch();
  branch.config.swap(config);  // the field is fresh: a swap is the cheapest move
  branch.dependencies = std::forward<Dependencies>(dependencies);
  branch.output_format = format;
  branch.protocol.emplace().version = worker.protocol;
  put(branch.attestation_specification_id, worker.specification_id);
  return element;
}

data_room::ConfigurationElement owned_branch_element(std::string id, std::string node_name, proto::Blob config,
                                                     std::vector<std::string> dependencies,
                                                     data_room::ComputeNodeOutputFormat format, Worker worker) {
  return make_branch_element(std::move(id), std::move(node_name), std::move(config), std::move(dependencies), format,
                             worker, [](proto::Text& field, auto&& text) { field = std::string(std::forward<decltype(text)>(text)); });
}

constexpr std::string_view kOutputPath = "/output";

// The worker configurations that the thread assembles its containers and
// static contents in. Their inner messages (the static images, the content
// source) are made once per thread; made while a message arena is open,
// they keep an arena chunk (64 KiB) for the thread's lifetime.
using StaticWorkerConfiguration = StaticContentWorkerConfiguration;

// Images are assembled in one of a few kept configurations, picked by their
// number of mount points, so that the lists of a configuration keep about
// their size from one image to the next instead of growing and shrinking
// as the images of different call sites alternate. Every text is set
// anew either way.
constexpr std::size_t kKeptImages = 8;

struct KeptMessages {
  std::array<compute_container::ContainerWorkerConfiguration, kKeptImages> containers;  // static images, once set
  StaticWorkerConfiguration static_content;  // its content source, once set
};

// Held through a pointer: the module's thread-local block stays small
// enough for the static TLS space that glibc reserves for loaded modules;
// beyond it every thread-local access of the module takes the slow path.
KeptMessages& kept_messages() {
  thread_local std::unique_ptr<KeptMessages> kept;
  if (!kept) {
    kept = std::make_unique<KeptMessages>();
    // The static images are made together in an arena of their own, so
    // that they keep one chunk between them, not one each of the arenas
    // open when they are first used.
    proto::detail::MessageArena arena;
    for (auto& container : kept->containers) container.configuration.set_static_image();
  }
  return *kept;
}

}  // namespace

void set_text(proto::Text& field, std::string_view text) { field.assign(text); }

proto::Text arena_text(std::string_view text) {
  proto::Text out;
  set_text(out, text);
  return out;
}

proto::Text arena_join(std::string_view a, std::string_view b) {
  proto::Text out;
  if (a.size() + b.size() == 0) return out;
  char* at = out.assign_room(a.size() + b.size());
  if (!a.empty()) std::memcpy(at, a.data(), a.size());
  if (!b.empty()) std::memcpy(at + a.size(), b.data(), b.size());
  return out;
}

proto::TextList arena_texts(std::span<const std::string_view> texts) {
  proto::TextList out;
  out.reserve(texts.size());
  for (std::string_view text : texts) set_text(out.emplace_back(), text);
  return out;
}

proto::TextList arena_texts(std::initializer_list<std::string_view> texts) {
  return arena_texts(std::span<const std::string_view>(texts.begin(), texts.size()));
}

proto::Blob container_configuration(const ImageView& view) {
  KeptMessages& kept = kept_messages();
  compute_container::ContainerWorkerConfiguration& container =
      kept.containers[std::min(view.mount_points.size(), kKeptImages - 1)];
  auto& held = container.configuration;
  compute_container::StaticImage& image = *held.get_static_image();
  // The texts view what the caller gave (alive for this call) instead of
  // copying it: they are read only by the encode below, and the next call
  // replaces them before anything reads the kept message again.
  auto view_text = [](proto::Text& field, std::string_view text) { field.assign_viewed(text.data(), text.size()); };
  // The lists keep their capacity; their members hold no storage of their own.
  image.command.resize(view.command.size());
  for (std::size_t i = 0; i < view.command.size(); ++i) view_text(image.command[i], view.command[i]);
  image.mount_points.resize(view.mount_points.size());
  for (std::size_t i = 0; i < view.mount_points.size(); ++i) {
    view_text(image.mount_points[i].path, view.mount_points[i].path);
    view_text(image.mount_points[i].dependency, view.mount_points[i].dependency);
  }
  view_text(image.output_path, kOutputPath);
  image.enable_logs_on_error = view.enable_logs_on_error;
  image.enable_logs_on_success = view.enable_logs_on_success;
  image.minimum_container_memory_size = view.minimum_container_memory_size;
  image.extra_chunk_cache_size_to_available_memory_ratio = view.extra_chunk_cache_size_to_available_memory_ratio;
  if (view.proxy_configuration != nullptr) {
    image.proxy_configuration = *view.proxy_configuration;
  } else {
    image.proxy_configuration.reset();
  }

  proto::Blob out = proto::encode_length_delimited_blob(container);
  image.proxy_configuration.reset();
  return out;
}

data_room::ConfigurationElement branch_element(std::string id, std::string_view node_name, proto::Blob config,
                                               proto::TextList dependencies,
                                               data_room::ComputeNodeOutputFormat format, Worker worker) {
  return make_branch_element(std::move(id), node_name, std::move(config), std::move(dependencies), format, worker,
                             [](proto::Text& field, std::string_view text) { set_text(field, text); });
}

data_room::ConfigurationElement static_content_view_element(std::string id, std::string_view node_name,
                                                            std::string_view content, Worker worker) {
  return branch_element(std::move(id), node_name, static_content_configuration(content), {},
                        data_room::ComputeNodeOutputFormat::Raw, worker);
}

data_room::ConfigurationElement container_view_element(std::string id, const ImageView& image,
                                                       proto::TextList dependencies, Worker worker) {
  proto::Blob config = container_configuration(image);
  data_room::ConfigurationElement element =
      branch_element(std::move(id), {}, std::move(config), std::move(dependencies),
                     data_room::ComputeNodeOutputFormat::Zip, worker);
  // The compute node bears the element's id.
  set_text(element.element.get_ComputeNode()->node_name, element.id);
  return element;
}

namespace {

// Assembled in the thread's kept configuration.
proto::Blob encode_static_content(std::string_view content) {
  StaticWorkerConfiguration& config = kept_messages().static_content;
  StaticContent* kept = config.source.get_content();
  if (kept == nullptr) kept = &config.source.set_content();
  // The content views the caller's text, alive for the encode; nothing
  // refers to it once the encode is done.
  kept->content.assign_viewed(content.data(), content.size());
  proto::Blob out = proto::encode_length_delimited_blob(config);
  kept->content.clear();
  return out;
}

}  // namespace

proto::Blob static_content_configuration(std::string_view content) {
  // An embedded resource carries its encoding, made when the library is
  // built.
  if (const std::optional<std::string_view> encoding = resources::static_content_configuration(content))
    return proto::Blob::lend(*encoding);
  return encode_static_content(content);
}

data_room::ConfigurationElement static_content_element(std::string id, std::string node_name,
                                                       std::string_view content, Worker worker) {
  return owned_branch_element(std::move(id), std::move(node_name), static_content_configuration(content), {},
                        data_room::ComputeNodeOutputFormat::Raw, worker);
}

data_room::ConfigurationElement container_element(std::string id, compute_container::StaticImage image,
                                                  std::vector<std::string> dependencies, Worker worker) {
  image.output_path = "/output";
  compute_container::ContainerWorkerConfiguration config;
  config.configuration.set_static_image(std::move(image));
  std::string node_name = id;
  return owned_branch_element(std::move(id), std::move(node_name), proto::encode_length_delimited_blob(config),
                        std::move(dependencies), data_room::ComputeNodeOutputFormat::Zip, worker);
}

compute_container::MountPoint mount(std::string path, std::string dependency) {
  compute_container::MountPoint point;
  point.path = std::move(path);
  point.dependency = std::move(dependency);
  return point;
}

}  // namespace kvl::env
