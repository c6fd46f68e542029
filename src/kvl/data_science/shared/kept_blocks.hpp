// Storage for the long lists a room is read into (its nodes), reused by the
// thread from one room to the next.
//
// A list read from JSON grows by doubling, each step a new block. Blocks
// of kKeptBlockMinBytes or more are fresh mappings of the allocator, whose
// every page faults when first written; a compile of a large room took
// thousands of faults that way. `KeptBlockAllocator` hands such blocks back
// to a list the thread keeps once they are freed (at most kKeptBlocks
// blocks, kKeptBlockBytes in all: kept_blocks.cpp), and takes the smallest
// kept block large enough for its next large request, so that reading a
// room no larger than an earlier one of the thread writes into pages that
// are mapped already. Smaller blocks come from operator new as usual.
#pragma once

#include <cstddef>
#include <new>

namespace kvl::data_science::shared {

namespace detail {
// Blocks of at least `bytes` bytes, aligned for any ordinary type; the
// kept ones first. Throws std::bad_alloc.
void* allocate_kept_block(std::size_t bytes);
// Gives back a block from allocate_kept_block.
void free_kept_block(void* block) noexcept;
inline constexpr std::size_t kKeptBlockMinBytes = std::size_t{1} << 20;
}  // namespace detail

template <class T>
struct KeptBlockAllocator {
  using value_type = T;
  KeptBlockAllocator() noexcept = default;
  template <class U>
  KeptBlockAllocator(const KeptBlockAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < detail::kKeptBlockMinBytes) return static_cast<T*>(::operator new(bytes));
    return static_cast<T*>(detail::allocate_kept_block(bytes));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) < detail::kKeptBlockMinBytes)
      ::operator delete(p);
    else
      detail::free_kept_block(p);
  }

  template <class U>
  friend bool operator==(const KeptBlockAllocator&, const KeptBlockAllocator<U>&) noexcept {
    return true;
  }
};

}  // namespace kvl::data_science::shared
