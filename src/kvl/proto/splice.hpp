// Lent contents left out of an encoding's bytes (a splicing encode, see
// codec.hpp): the holder of the bytes writes them in where they belong when
// it writes the bytes out, so that large immortal contents nested into many
// messages (embedded scripts) are copied once, into the final output, and
// not first into an intermediate buffer. Only lent contents are left out:
// a lent Blob's contents outlive every message (Blob::lend), so they also
// outlive the bytes that list them.
#pragma once

#include <cstddef>
#include <vector>

namespace kvl::proto {

// `size` bytes at `data`, which belong before the byte at offset `at` of
// the bytes they were left out of.
struct Splice {
  std::size_t at;
  const char* data;
  std::size_t size;
};
using SpliceList = std::vector<Splice>;

// Lent contents shorter than this are copied as usual.
inline constexpr std::size_t kSpliceMin = 4096;

}  // namespace kvl::proto
