#include "kvl/data_science/shared/kept_blocks.hpp"

#include <array>
#include <cstdlib>

namespace kvl::data_science::shared::detail {
namespace {

// Each block starts with a header that records its usable size, so that a
// larger kept block can serve a smaller request.
struct alignas(std::max_align_t) Header {
  std::size_t bytes;
};

constexpr std::size_t kKeptBlocks = 8;
constexpr std::size_t kKeptBlockBytes = std::size_t{256} << 20;

// Once the thread's list is destroyed (at its exit), blocks are freed as
// they come.
thread_local bool t_gone = false;

struct KeptBlocks {
  std::array<Header*, kKeptBlocks> blocks{};
  std::size_t total = 0;
  ~KeptBlocks() {
    t_gone = true;
    for (Header* block : blocks) std::free(block);
  }
};
thread_local KeptBlocks t_kept;

}  // namespace

void* allocate_kept_block(std::size_t bytes) {
  if (!t_gone) {
    KeptBlocks& kept = t_kept;
    std::size_t best = kKeptBlocks;
    for (std::size_t i = 0; i < kKeptBlocks; ++i) {
      Header* block = kept.blocks[i];
      if (block != nullptr && block->bytes >= bytes && (best == kKeptBlocks || block->bytes < kept.blocks[best]->bytes))
        best = i;
    }
    if (best != kKeptBlocks) {
      Header* block = kept.blocks[best];
      kept.blocks[best] = nullptr;
      kept.total -= block->bytes;
      return block + 1;
    }
  }
  if (bytes > static_cast<std::size_t>(-1) - sizeof(Header)) throw std::bad_alloc();
  auto* block = static_cast<Header*>(std::malloc(sizeof(Header) + bytes));
  if (block == nullptr) throw std::bad_alloc();
  block->bytes = bytes;
  return block + 1;
}

void free_kept_block(void* p) noexcept {
  if (p == nullptr) return;
  Header* block = static_cast<Header*>(p) - 1;
  if (!t_gone && block->bytes <= kKeptBlockBytes) {
    KeptBlocks& kept = t_kept;
    // Into a free place, else in place of the smallest kept block if that
    // one is smaller; while the total stays within the bound.
    std::size_t slot = kKeptBlocks;
    for (std::size_t i = 0; i < kKeptBlocks; ++i) {
      if (kept.blocks[i] == nullptr) {
        slot = i;
        break;
      }
      if (kept.blocks[i]->bytes < block->bytes && (slot == kKeptBlocks || kept.blocks[i]->bytes < kept.blocks[slot]->bytes))
        slot = i;
    }
    if (slot != kKeptBlocks) {
      Header* replaced = kept.blocks[slot];
      const std::size_t total = kept.total - (replaced != nullptr ? replaced->bytes : 0) + block->bytes;
      if (total <= kKeptBlockBytes) {
        kept.blocks[slot] = block;
        kept.total = total;
        std::free(replaced);
        return;
      }
    }
  }
  std::free(block);
}

}  // namespace kvl::data_science::shared::detail
