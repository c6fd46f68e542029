// The structural index of a JSON text (the first of the reader's two
// stages): the byte offsets, in order, of
// - the structural bytes `{ } [ ] : ,` outside strings,
// - the first byte of every scalar (the opening quote of a string, the
//   first byte of a number or literal, or of any other run of bytes that is
//   not whitespace),
// - the closing quote of every string,
// - the backslash of every escape inside a string.
// Built 64 bytes at a time (AVX2 where the processor has it, SSE2 on every
// x86-64, a portable word loop elsewhere). Reading then takes the next
// non-whitespace byte and the end of a string body from the index instead
// of scanning bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kvl::json::detail {

struct StructuralIndex {
  const uint32_t* pos = nullptr;  // offsets, then sentinels equal to the input's length
  size_t count = 0;               // entries before the sentinels
  std::unique_ptr<uint32_t[]> owned = {};  // entries not in the thread's buffer
  bool* lease = nullptr;                   // the thread's buffer, given back on destruction
  StructuralIndex() = default;
  StructuralIndex(const StructuralIndex&) = delete;
  StructuralIndex& operator=(const StructuralIndex&) = delete;
  ~StructuralIndex() {
    if (lease) *lease = false;
  }
};

// Builds the index of `n` bytes at `p` into a buffer of the calling thread
// (held until `out` is destroyed), or into one of its own for a very large
// text or while the thread's buffer is held (a read inside a read). Returns false when the text cannot
// be read in two stages: longer than 4 GiB - 64 bytes, a string that does
// not end, or a control byte inside a string. The text is then read in one
// pass, which tells the error.
bool build_structural_index(const unsigned char* p, size_t n, StructuralIndex& out);

// Which block loop build_structural_index uses on this processor:
// "avx2", "sse2" or "portable".
const char* structural_kernel();

// The same with a named block loop (for tests); false also when this
// processor cannot run it.
bool build_structural_index_with(const char* kernel, const unsigned char* p, size_t n, StructuralIndex& out);

}  // namespace kvl::json::detail
