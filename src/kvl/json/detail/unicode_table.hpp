#pragma once
#include <cstddef>
#include <cstdint>

namespace kvl::json::detail {
struct CodeRange {
  uint32_t first;
  uint32_t last;
};
extern const CodeRange kEscapedRanges[];
extern const std::size_t kEscapedRangeCount;
}  // namespace kvl::json::detail
