#include "kvl/lookalike_media/v1/nodes.hpp"

#include <mutex>
#include <unordered_map>
#include <utility>

#include "kvl/proto/codec.hpp"
#include "kvl/proto/static_content.pb.hpp"
#include "kvl/resources/resources.hpp"

namespace kvl::lookalike_media::v1 {
namespace {

proto::Blob static_content_configuration(std::string_view content) {
  auto encode = [content] {
    StaticContentWorkerConfiguration config;
    config.source.set_content().content = std::string(content);
    return proto::encode_length_delimited(config);
  };
  if (!resources::is_embedded(content)) return encode();
  // One encoding per embedded resource for the whole process; the map's
  // entries never move, so elements may borrow them.
  static auto* mutex = new std::mutex();
  static auto* encoded = new std::unordered_map<const char*, const std::string>();
  std::lock_guard lock(*mutex);
  auto it = encoded->find(content.data());
  if (it == encoded->end()) it = encoded->emplace(content.data(), encode()).first;
  return proto::Blob::lend(it->second);
}

}  // namespace

data_room::ConfigurationElement StaticContentNode::to_element() const {
  data_room::ConfigurationElement element;
  element.id = name;
  data_room::ComputeNode& node = element.element.set_ComputeNode();
  node.node_name = name;
  data_room::ComputeNodeBranch& branch = node.node.set_Branch();
  branch.config = static_content_configuration(content);
  branch.output_format = data_room::ComputeNodeOutputFormat::Raw;
  branch.protocol.emplace().version = worker_protocol;
  branch.attestation_specification_id = std::string(attestation_specification_id);
  return element;
}

}  // namespace kvl::lookalike_media::v1
