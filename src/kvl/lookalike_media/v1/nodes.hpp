// The static-content node record of the lookalike compilers (their
// permissions are media::compile::P).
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


}  // namespace kvl::lookalike_media::v1
