// The multi-line debug text of a protocol message: the one-line debug text
// laid out with one field, list element or map entry per line, each nested
// level indented by four more blanks and followed by a comma, e.g.
//
//   DataRoom {
//       id: "r",
//       governance_protocol: Some(
//           GovernanceProtocol {
//               policy: None,
//           },
//       ),
//       ...
//   }
//
// Empty lists and maps stay "[]" and "{}".
#pragma once

#include <string>
#include <string_view>

#include "kvl/proto/codec.hpp"

namespace kvl::media::requests {

// Lays out a one-line debug text (kvl::proto::debug_text) over several lines.
std::string multi_line_debug_text(std::string_view one_line);

template <class M>
std::string pretty_debug_text(const M& message) {
  return multi_line_debug_text(proto::debug_text(message));
}

}  // namespace kvl::media::requests
