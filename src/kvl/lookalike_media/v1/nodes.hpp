// Building blocks that the lookalike compilers share: the static-content
// node record, the three permission builders that name one node, and the
// container node record of the compute compilers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvl/proto/compute_container.pb.hpp"
#include "kvl/proto/data_room.pb.hpp"

namespace kvl::lookalike_media::v1 {

// A node that serves fixed bytes from the driver enclave. The element's id
// and the compute node's name are both `name`.
struct StaticContentNode {
  std::string name;
  // Embedded resources are passed as views of their process-lifetime bytes,
  // which lets the element borrow one shared encoding of them.
  std::string_view content;
  std::string_view attestation_specification_id;
  std::uint32_t worker_protocol = 0;

  data_room::ConfigurationElement to_element() const;
};

namespace P {
data_room::Permission execute_compute(std::string id);
data_room::Permission retrieve_compute_result(std::string id);
data_room::Permission leaf_crud(std::string id);
}  // namespace P

}  // namespace kvl::lookalike_media::v1
