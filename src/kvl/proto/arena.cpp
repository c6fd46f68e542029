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

constinit thread_local DecodeArena* t_open_arena = nullptr;
constinit thread_local ReleaseRun t_release_run = {nullptr, 0};

namespace {
static_assert(sizeof(ArenaChunk) <= kHeader);
constexpr std::size_t kChunk = 64 * 1024;
// Released chunks each thread keeps for reuse.
constexpr std::size_t kCachedChunks = (32u << 20) / kChunk;
// While a chunk is being filled its count holds this bias instead of one
// count per cut, so that cutting needs no atomic operation; closing the
// chunk exchanges the bias for the number of cuts.
constexpr std::size_t kFilling = std::size_t{1} << 62;

// Per thread: the released chunks kept for reuse. Releases not yet counted
// are in t_release_run: trees are released in about the order they were
// cut, so the releases of one chunk come in runs, and a run is counted with
// one atomic operation when it ends (at a release from another chunk, or
// when the thread ends, with its cache). Until then the chunk counts
// references that are gone, so it can only be recycled late, never early.
// A run is only opened while the cache is alive, so that its end is sure.
struct ChunkCache {
  ArenaChunk* head = nullptr;
  std::size_t count = 0;
  ~ChunkCache();
};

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
  t_cache_state = CacheState::Gone;
  if (ArenaChunk* run = std::exchange(t_release_run.chunk, nullptr)) drop(run, std::exchange(t_release_run.length, 0));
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

}  // namespace

// Drops one reference of a chunk other than the current run's: it starts
// a new run (the ended one is counted), or once the thread's cache is gone
// it is counted at once.
void release_from(ArenaChunk* chunk) noexcept {
  if (t_cache_state == CacheState::Gone) {
    drop(chunk, 1);
    return;
  }
  if (t_cache_state == CacheState::Unused) {
    ChunkCache& cache = t_cache;  // made here on first use
    static_cast<void>(cache);
    t_cache_state = CacheState::Alive;
  }
  ReleaseRun& run = t_release_run;
  ArenaChunk* ended = std::exchange(run.chunk, chunk);
  std::size_t length = std::exchange(run.length, 1);
  if (ended != nullptr) drop(ended, length);
}

void release_heap_message(void* at) noexcept { ::operator delete(at); }

DecodeArena::DecodeArena() noexcept : outer_(t_open_arena) { t_open_arena = this; }

DecodeArena::~DecodeArena() {
  close();
  t_open_arena = outer_;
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

void* allocate_message_on_heap(std::size_t need) {
  char* at = static_cast<char*>(::operator new(need));
  *reinterpret_cast<ArenaChunk**>(at) = nullptr;
  return at + kHeader;
}

void* allocate_message_fresh(DecodeArena& arena, std::size_t need) {
  char* at = arena.cut_fresh(need);
  *reinterpret_cast<ArenaChunk**>(at) = arena.chunk_;
  return at + kHeader;
}

char* DecodeArena::cut_bytes_fresh(std::size_t n) {
  close();
  chunk_ = new_chunk();
  next_ = reinterpret_cast<char*>(chunk_) + kHeader;
  end_ = reinterpret_cast<char*>(chunk_) + kChunk - n;
  ++cuts_;
  return end_;
}

const char* copy_into_arena(const char* bytes, std::size_t n, ArenaChunk*& chunk) {
  DecodeArena* arena = t_open_arena;
  return arena != nullptr ? arena->copy(bytes, n, chunk) : nullptr;
}

char* room_in_arena(std::size_t n, ArenaChunk*& chunk) {
  DecodeArena* arena = t_open_arena;
  if (arena == nullptr || n > kLargestCut) return nullptr;
  return arena->bytes_room(n, chunk);
}

void retain_chunk(ArenaChunk* chunk) noexcept { chunk->refs.fetch_add(1, std::memory_order_relaxed); }


}  // namespace kvl::proto::detail
