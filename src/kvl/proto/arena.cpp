#include "kvl/proto/arena.hpp"

#include <atomic>
#include <new>
#include <utility>

namespace kvl::proto::detail {

// Each object is preceded by a header naming its chunk (nullptr for an object
// of its own on the heap); 16 bytes keep the object aligned for any member.
namespace {
constexpr std::size_t kHeader = 16;
constexpr std::size_t kFirstChunk = 4096;
constexpr std::size_t kLargestChunk = 1 << 20;
// Objects above this size get a heap block of their own.
constexpr std::size_t kLargestCut = 16384;
// While a chunk is being filled its count holds this bias instead of one
// count per cut object, so that cutting needs no atomic operation; closing
// the chunk exchanges the bias for the number of objects cut.
constexpr std::size_t kFilling = std::size_t{1} << 62;

thread_local DecodeArena* t_arena = nullptr;
}  // namespace

struct DecodeArena::Chunk {
  std::atomic<std::size_t> alive;
};
static_assert(sizeof(DecodeArena::Chunk) <= kHeader);

namespace {
void free_chunk(DecodeArena::Chunk* chunk) noexcept {
  chunk->~Chunk();
  ::operator delete(static_cast<void*>(chunk));
}
}  // namespace

DecodeArena::DecodeArena() noexcept : outer_(t_arena), next_size_(kFirstChunk) { t_arena = this; }

DecodeArena::~DecodeArena() {
  close();
  t_arena = outer_;
}

void DecodeArena::close() noexcept {
  if (chunk_ == nullptr) return;
  Chunk* chunk = std::exchange(chunk_, nullptr);
  if (chunk->alive.fetch_sub(kFilling - cuts_, std::memory_order_acq_rel) == kFilling - cuts_) free_chunk(chunk);
  next_ = end_ = nullptr;
  cuts_ = 0;
}

void* DecodeArena::cut(std::size_t need) {
  if (need > static_cast<std::size_t>(end_ - next_)) {
    close();
    std::size_t size = next_size_;
    while (size < kHeader + need) size *= 2;
    next_size_ = size < kLargestChunk ? size * 2 : kLargestChunk;
    char* block = static_cast<char*>(::operator new(size));
    chunk_ = new (block) Chunk{kFilling};
    next_ = block + kHeader;
    end_ = block + size;
  }
  char* at = next_;
  next_ += need;
  ++cuts_;
  *reinterpret_cast<Chunk**>(at) = chunk_;
  return at + kHeader;
}

void* allocate_message(std::size_t size) {
  std::size_t need = kHeader + ((size + 15) & ~std::size_t{15});
  if (DecodeArena* arena = t_arena; arena != nullptr && need <= kLargestCut) return arena->cut(need);
  char* at = static_cast<char*>(::operator new(need));
  *reinterpret_cast<DecodeArena::Chunk**>(at) = nullptr;
  return at + kHeader;
}

void release_message(void* object) noexcept {
  if (object == nullptr) return;
  char* at = static_cast<char*>(object) - kHeader;
  DecodeArena::Chunk* chunk = *reinterpret_cast<DecodeArena::Chunk**>(at);
  if (chunk == nullptr) {
    ::operator delete(static_cast<void*>(at));
  } else if (chunk->alive.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    free_chunk(chunk);
  }
}

}  // namespace kvl::proto::detail
