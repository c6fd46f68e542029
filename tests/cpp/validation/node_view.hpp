// A flat, comparable view of the compute-node elements that the environment
// and validation builders append, with their worker configurations decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "kvl/proto/codec.hpp"
#include "kvl/proto/compute_container.pb.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/proto/static_content.pb.hpp"

namespace kvl::test {

using Elements = std::vector<data_room::ConfigurationElement>;
using Mounts = std::vector<std::pair<std::string, std::string>>;  // (path, dependency)

enum class Kind { Static, Container, Other };

struct NodeView {
  std::string id;
  std::string node_name;
  Kind kind = Kind::Other;
  std::string content;  // static nodes
  std::vector<std::string> command;
  Mounts mounts;
  std::vector<std::string> dependencies;
  int output_format = -1;
  std::optional<std::uint32_t> protocol;
  std::string specification;
  std::string output_path;
  bool logs_on_error = false;
  bool logs_on_success = false;
  std::optional<std::uint64_t> memory;
  std::optional<float> cache_ratio;
  bool open_proxy = false;
  bool any_proxy = false;
  bool rate_limited = false;
  friend bool operator==(const NodeView&, const NodeView&) = default;
};

inline NodeView view(const data_room::ConfigurationElement& element) {
  NodeView v;
  v.id = element.id;
  const auto* node = element.element.get_ComputeNode();
  if (node == nullptr) return v;
  v.node_name = node->node_name;
  v.rate_limited = node->rate_limiting.has_value();
  const auto* branch = node->node.get_Branch();
  if (branch == nullptr) return v;
  v.dependencies = branch->dependencies;
  v.output_format = static_cast<int>(branch->output_format);
  if (branch->protocol) v.protocol = branch->protocol->version;
  v.specification = branch->attestation_specification_id;
  if (branch->output_format == data_room::ComputeNodeOutputFormat::Raw) {
    auto config = proto::decode_length_delimited<StaticContentWorkerConfiguration>(branch->config);
    if (const auto* content = config.source.get_content()) {
      v.kind = Kind::Static;
      v.content = content->content;
    }
    return v;
  }
  auto config = proto::decode_length_delimited<compute_container::ContainerWorkerConfiguration>(branch->config);
  if (const auto* image = config.configuration.get_static_image()) {
    v.kind = Kind::Container;
    v.command = image->command;
    for (const auto& m : image->mount_points) v.mounts.emplace_back(m.path, m.dependency);
    v.output_path = image->output_path;
    v.logs_on_error = image->enable_logs_on_error;
    v.logs_on_success = image->enable_logs_on_success;
    v.memory = image->minimum_container_memory_size;
    v.cache_ratio = image->extra_chunk_cache_size_to_available_memory_ratio;
    v.any_proxy = image->proxy_configuration.has_value();
    v.open_proxy = v.any_proxy && image->proxy_configuration->mode.has_open_proxy();
  }
  return v;
}

inline std::vector<NodeView> views(const Elements& elements, std::size_t from = 0) {
  std::vector<NodeView> result;
  for (std::size_t i = from; i < elements.size(); ++i) result.push_back(view(elements[i]));
  return result;
}

inline std::vector<std::string> ids(const Elements& elements, std::size_t from = 0) {
  std::vector<std::string> result;
  for (std::size_t i = from; i < elements.size(); ++i) result.push_back(elements[i].id);
  return result;
}

inline std::ostream& operator<<(std::ostream& out, const NodeView& v) {
  out << "{id=" << v.id << " name=" << v.node_name << " kind=" << static_cast<int>(v.kind) << " cmd=[";
  for (const auto& c : v.command) out << c << ",";
  out << "] mounts=[";
  for (const auto& [p, d] : v.mounts) out << "(" << p << "," << d << ")";
  out << "] deps=[";
  for (const auto& d : v.dependencies) out << d << ",";
  return out << "] logs=" << v.logs_on_error << v.logs_on_success << " content=" << v.content.size() << "B}";
}

}  // namespace kvl::test
