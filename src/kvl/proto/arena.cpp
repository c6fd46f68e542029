#include "kvl/proto/arena.hpp"

#include <atomic>
#include <cstring>
#include <new>
#include <utility>

namespace kvl::proto::detail {

struct ArenaChunk {
  std::atomic<std::size_t> refs;
  ArenaChunk* next_free;  // in the thread's cache of released chunks
};

namespace {
// Each message object is preceded by a header naming its chunk (nullptr for
// an object of its own on the heap); 16 bytes keep objects aligned for any
// member. Blob bytes need no header (the Blob holds its chunk).
constexpr std::size_t kHeader = 16;
static_assert(sizeof(ArenaChunk) <= kHeader);
constexpr std::size_t kChunk = 64 * 1024;
// Released chunks each thread keeps for reuse.
constexpr std::size_t kCachedChunks = (32u << 20) / kChunk;
// While a chunk is being filled its count holds this bias instead of one
// count per cut, so that cutting needs no atomic operation; closing the
// chunk exchanges the bias for the number of cuts.
constexpr std::size_t kFilling = std::size_t{1} << 62;

// Per thread: the released chunks kept for reuse, and releases not yet
// counted. Trees are released in about the order they were cut, so the
// releases of one chunk come in runs: a run is counted with one atomic
// operation when it ends (at a release from another chunk, or when the
// thread ends). Until then the chunk counts references that are gone, so
// it can only be recycled late, never early.
struct ChunkCache {
  ArenaChunk* head = nullptr;
  std::size_t count = 0;
  ArenaChunk* run = nullptr;
  std::size_t run_length = 0;
  ~ChunkCache();
};

thread_local DecodeArena* t_arena = nullptr;
thread_local ChunkCache t_cache;
// The cache is made on first use; once the thread has destroyed it, chunks
// (of objects destroyed later at exit) go straight back to the heap.
enum class CacheState : unsigned char { Unused, Alive, Gone };
thread_local CacheState t_cache_state = CacheState::Unused;

void free_chunk(ArenaChunk* chunk) noexcept {
  chunk->~ArenaChunk();
  ::operator delete(static_cast<void*>(chunk));
}

void drop(ArenaChunk* chunk, std::size_t n) noexcept;

ChunkCache::~ChunkCache() {
  if (run != nullptr) drop(std::exchange(run, nullptr), std::exchange(run_length, 0));
  t_cache_state = CacheState::Gone;
  while (head != nullptr) free_chunk(std::exchange(head, head->next_free));
  count = 0;
}

ArenaChunk* new_chunk() {
  if (t_cache_state != CacheState::Gone) {
    ChunkCache& cache = t_cache;  // made here on first use
    t_cache_state = CacheState::Alive;
    if (cache.head != nullptr) {
      ArenaChunk* chunk = std::exchange(cache.head, cache.head->next_free);
      --cache.count;
      chunk->refs.store(kFilling, std::memory_order_relaxed);
      return chunk;
    }
  }
  return new (::operator new(kChunk)) ArenaChunk{{kFilling}, nullptr};
}

void recycle(ArenaChunk* chunk) noexcept {
  if (t_cache_state == CacheState::Alive && t_cache.count < kCachedChunks) {
    chunk->next_free = t_cache.head;
    t_cache.head = chunk;
    ++t_cache.count;
  } else {
    free_chunk(chunk);
  }
}

// Drops `n` references; the last one recycles the chunk.
void drop(ArenaChunk* chunk, std::size_t n) noexcept {
  if (chunk->refs.fetch_sub(n, std::memory_order_acq_rel) == n) recycle(chunk);
}

// Drops one reference, as part of the thread's current run where it can.
void drop_one(ArenaChunk* chunk) noexcept {
  if (t_cache_state == CacheState::Gone) {
    drop(chunk, 1);
    return;
  }
  ChunkCache& cache = t_cache;  // made here on first use
  t_cache_state = CacheState::Alive;
  if (cache.run == chunk) {
    ++cache.run_length;
    return;
  }
  ArenaChunk* ended = std::exchange(cache.run, chunk);
  std::size_t length = std::exchange(cache.run_length, 1);
  if (ended != nullptr) drop(ended, length);
}
}  // namespace

DecodeArena::DecodeArena() noexcept : outer_(t_arena) { t_arena = this; }

DecodeArena::~DecodeArena() {
  close();
  t_arena = outer_;
}

void DecodeArena::close() noexcept {
  if (chunk_ == nullptr) return;
  drop(std::exchange(chunk_, nullptr), kFilling - cuts_);
  next_ = end_ = nullptr;
  cuts_ = 0;
}

char* DecodeArena::cut_fresh(std::size_t need) {
  close();
  chunk_ = new_chunk();
  next_ = reinterpret_cast<char*>(chunk_) + kHeader;
  end_ = reinterpret_cast<char*>(chunk_) + kChunk;
  char* at = next_;
  next_ += need;
  ++cuts_;
  return at;
}

void* allocate_message(std::size_t size) {
  std::size_t need = kHeader + ((size + 15) & ~std::size_t{15});
  if (DecodeArena* arena = t_arena; arena != nullptr && need <= kLargestCut) {
    char* at = arena->cut(need);
    *reinterpret_cast<ArenaChunk**>(at) = arena->chunk_;
    return at + kHeader;
  }
  char* at = static_cast<char*>(::operator new(need));
  *reinterpret_cast<ArenaChunk**>(at) = nullptr;
  return at + kHeader;
}

void release_message(void* object) noexcept {
  if (object == nullptr) return;
  char* at = static_cast<char*>(object) - kHeader;
  ArenaChunk* chunk = *reinterpret_cast<ArenaChunk**>(at);
  if (chunk == nullptr) {
    ::operator delete(static_cast<void*>(at));
  } else {
    drop_one(chunk);
  }
}

const char* copy_into_arena(const char* bytes, std::size_t n, ArenaChunk*& chunk) {
  DecodeArena* arena = t_arena;
  return arena != nullptr ? arena->copy(bytes, n, chunk) : nullptr;
}

char* room_in_arena(std::size_t n, ArenaChunk*& chunk) {
  DecodeArena* arena = t_arena;
  if (arena == nullptr || n > kLargestCut) return nullptr;
  char* at = arena->cut((n + 15) & ~std::size_t{15});
  chunk = arena->chunk_;
  return at;
}

void retain_chunk(ArenaChunk* chunk) noexcept { chunk->refs.fetch_add(1, std::memory_order_relaxed); }

void release_chunk(ArenaChunk* chunk) noexcept { drop_one(chunk); }

}  // namespace kvl::proto::detail
