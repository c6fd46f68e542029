#include "kvl/env/nodes.hpp"

#include <mutex>
#include <unordered_map>
#include <utility>

#include "kvl/proto/codec.hpp"
#include "kvl/proto/static_content.pb.hpp"
#include "kvl/resources/resources.hpp"

namespace kvl::env {
namespace {

data_room::ConfigurationElement branch_element(std::string id, std::string node_name, proto::Blob config,
                                               std::vector<std::string> dependencies,
                                               data_room::ComputeNodeOutputFormat format, Worker worker) {
  data_room::ConfigurationElement element;
  element.id = std::move(id);
  data_room::ComputeNode& node = element.element.set_ComputeNode();
  node.node_name = std::move(node_name);
  data_room::ComputeNodeBranch& branch = node.node.set_Branch();
  branch.config = std::move(config);
  branch.dependencies = std::move(dependencies);
  branch.output_format = format;
  branch.protocol.emplace().version = worker.protocol;
  branch.attestation_specification_id = std::string(worker.specification_id);
  return element;
}

}  // namespace

proto::Blob static_content_configuration(std::string_view content) {
  auto configuration = [content] {
    StaticContentWorkerConfiguration config;
    config.source.set_content().content = std::string(content);
    return config;
  };
  if (!resources::is_embedded(content)) return proto::encode_length_delimited_blob(configuration());
  auto encode = [&configuration] { return proto::encode_length_delimited(configuration()); };
  // Keyed by where the resource starts; the resources are a fixed set. The
  // cache lives as long as the process, so the messages can borrow its
  // entries (unordered_map entries stay where they are).
  static auto* mutex = new std::mutex();
  static auto* encoded = new std::unordered_map<const char*, const std::string>();
  std::lock_guard lock(*mutex);
  auto it = encoded->find(content.data());
  if (it == encoded->end()) it = encoded->emplace(content.data(), encode()).first;
  return proto::Blob::lend(it->second);
}

data_room::ConfigurationElement static_content_element(std::string id, std::string node_name,
                                                       std::string_view content, Worker worker) {
  return branch_element(std::move(id), std::move(node_name), static_content_configuration(content), {},
                        data_room::ComputeNodeOutputFormat::Raw, worker);
}

data_room::ConfigurationElement container_element(std::string id, compute_container::StaticImage image,
                                                  std::vector<std::string> dependencies, Worker worker) {
  image.output_path = "/output";
  compute_container::ContainerWorkerConfiguration config;
  config.configuration.set_static_image(std::move(image));
  std::string node_name = id;
  return branch_element(std::move(id), std::move(node_name), proto::encode_length_delimited_blob(config),
                        std::move(dependencies), data_room::ComputeNodeOutputFormat::Zip, worker);
}

compute_container::MountPoint mount(std::string path, std::string dependency) {
  compute_container::MountPoint point;
  point.path = std::move(path);
  point.dependency = std::move(dependency);
  return point;
}

}  // namespace kvl::env
