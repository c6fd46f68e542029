#include "kvl/lookalike_media/v1/nodes.hpp"

#include "kvl/env/nodes.hpp"

namespace kvl::lookalike_media::v1 {

data_room::ConfigurationElement StaticContentNode::to_element() const {
  data_room::ConfigurationElement element;
  element.id = name;
  data_room::ComputeNode& node = element.element.set_ComputeNode();
  node.node_name = name;
  data_room::ComputeNodeBranch& branch = node.node.set_Branch();
  branch.config = env::static_content_configuration(content);
  branch.output_format = data_room::ComputeNodeOutputFormat::Raw;
  branch.protocol.emplace().version = worker_protocol;
  branch.attestation_specification_id = std::string(attestation_specification_id);
  return element;
}

}  // namespace kvl::lookalike_media::v1
