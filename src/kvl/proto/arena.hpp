// Storage of decoded trees: message objects (the values that Box and oneofs
// hold) and the bytes of decoded Blobs.
//
// Every generated message allocates itself through allocate_message and
// frees itself through release_message. Outside a decode that is the heap.
// While a DecodeArena is open on a thread, message objects made on that
// thread (and the bytes that Blobs take in a decode) are cut from chunks
// instead: a chunk counts the references to it (objects alive in it, Blobs
// sharing its bytes) and goes back when the last one is released, wherever
// and whenever that happens (objects may outlive the decode, be moved into
// other trees and be released on other threads). A decoded tree thus costs a
// few chunk allocations instead of one per sub-message and Blob, and its
// teardown releases a few chunks. Released chunks are kept for reuse by the
// releasing thread, up to a bound (kCachedBytes in arena.cpp), so that
// repeated decodes do not take fresh memory from the system each time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kvl::proto::detail {

struct ArenaChunk;
class DecodeArena;

// Larger objects and byte strings get heap blocks of their own.
inline constexpr std::size_t kLargestCut = 16 * 1024;
// Each message object is preceded by a header naming its chunk (nullptr for
// an object of its own on the heap); 16 bytes keep objects aligned for any
// member. Blob bytes need no header (the Blob holds its chunk).
inline constexpr std::size_t kHeader = 16;

// The thread's open arena (the innermost), nullptr when none is open.
extern constinit thread_local DecodeArena* t_open_arena;

// The thread's current run of releases from one chunk (arena.cpp): a
// release from the run's chunk only counts itself here; the run is counted
// on the chunk with one atomic operation when a release from another chunk
// ends it, or when the thread ends. `chunk` is nullptr while no run is open.
struct ReleaseRun {
  ArenaChunk* chunk;
  std::size_t length;
};
extern constinit thread_local ReleaseRun t_release_run;

// The slow paths of the functions below (arena.cpp).
void* allocate_message_on_heap(std::size_t need);
void* allocate_message_fresh(DecodeArena& arena, std::size_t need);
void release_from(ArenaChunk* chunk) noexcept;
void release_heap_message(void* at) noexcept;

inline void* allocate_message(std::size_t size);
inline void release_message(void* object) noexcept {
  if (object == nullptr) return;
  char* at = static_cast<char*>(object) - kHeader;
  ArenaChunk* chunk = *reinterpret_cast<ArenaChunk**>(at);
  if (chunk == nullptr) {
    release_heap_message(at);
  } else if (chunk == t_release_run.chunk) [[likely]] {
    ++t_release_run.length;
  } else {
    release_from(chunk);
  }
}

// Copies `n` bytes into the thread's open arena and takes a reference to
// their chunk (stored in `chunk`); nullptr (and `chunk` untouched) when no
// arena is open or they are too large for a chunk.
const char* copy_into_arena(const char* bytes, std::size_t n, ArenaChunk*& chunk);
// Room for `n` bytes in the thread's open arena, with a reference to their
// chunk (stored in `chunk`), for the caller to fill; nullptr (and `chunk`
// untouched) as above.
char* room_in_arena(std::size_t n, ArenaChunk*& chunk);
void retain_chunk(ArenaChunk* chunk) noexcept;
inline void release_chunk(ArenaChunk* chunk) noexcept {
  if (chunk == t_release_run.chunk) [[likely]] {
    ++t_release_run.length;
  } else {
    release_from(chunk);
  }
}

// Opens an arena for the calling thread for its lifetime (scopes nest).
class DecodeArena {
 public:
  DecodeArena() noexcept;
  ~DecodeArena();
  DecodeArena(const DecodeArena&) = delete;
  DecodeArena& operator=(const DecodeArena&) = delete;

  // copy_into_arena for this arena (the decoder's way, without finding the
  // thread's arena each time).
  const char* copy(const char* bytes, std::size_t n, ArenaChunk*& chunk) {
    if (n > kLargestCut) return nullptr;
    char* at = cut_bytes(n);
    if (n <= 64 && n >= 8) {
      // The short texts of most fields (ids, names) in two overlapping moves
      // (of up to 32 bytes each).
      if (n <= 16) {
        std::uint64_t head, tail;
        std::memcpy(&head, bytes, 8);
        std::memcpy(&tail, bytes + n - 8, 8);
        std::memcpy(at, &head, 8);
        std::memcpy(at + n - 8, &tail, 8);
      } else if (n <= 32) {
        char head[16], tail[16];
        std::memcpy(head, bytes, 16);
        std::memcpy(tail, bytes + n - 16, 16);
        std::memcpy(at, head, 16);
        std::memcpy(at + n - 16, tail, 16);
      } else {
        char head[32], tail[32];
        std::memcpy(head, bytes, 32);
        std::memcpy(tail, bytes + n - 32, 32);
        std::memcpy(at, head, 32);
        std::memcpy(at + n - 32, tail, 32);
      }
    } else {
      std::memcpy(at, bytes, n);
    }
    chunk = chunk_;
    return at;
  }

  // Room for `n` bytes (n at most kLargestCut) with a reference to their
  // chunk, stored in `chunk`.
  char* bytes_room(std::size_t n, ArenaChunk*& chunk) {
    char* at = cut_bytes(n);
    chunk = chunk_;
    return at;
  }

  // Room for a list's elements: `need` bytes (a multiple of 16, at most
  // kLargestCut), aligned as message objects are, with a reference to their
  // chunk, stored in `chunk`.
  void* list_room(std::size_t need, ArenaChunk*& chunk) {
    char* at = cut(need);
    chunk = chunk_;
    return at;
  }
  // Grows the room of `used` bytes at `at` in `chunk` to `need` bytes (both
  // multiples of 16) in place, when it is the last object cut from the
  // current chunk and the chunk has the room; false otherwise.
  bool extend_list_room(void* at, std::size_t used, std::size_t need, ArenaChunk* chunk) noexcept {
    if (chunk != chunk_ || static_cast<char*>(at) + used != next_ || need - used > static_cast<std::size_t>(end_ - next_)) {
      return false;
    }
    next_ += need - used;
    return true;
  }

 private:
  friend void* allocate_message(std::size_t size);
  friend void* allocate_message_fresh(DecodeArena& arena, std::size_t need);
  friend const char* copy_into_arena(const char* bytes, std::size_t n, ArenaChunk*& chunk);
  friend char* room_in_arena(std::size_t n, ArenaChunk*& chunk);
  // Objects (message objects, list storage) are cut from the front of the
  // chunk, aligned to 16 bytes; byte strings from its back, unaligned. So the
  // objects of a tree lie together, apart from the bytes they refer to, and
  // its teardown, which touches only the objects, touches few lines.
  char* cut(std::size_t need) {
    if (need <= static_cast<std::size_t>(end_ - next_)) [[likely]] {
      char* at = next_;
      next_ += need;
      ++cuts_;
      return at;
    }
    return cut_fresh(need);
  }
  char* cut_bytes(std::size_t n) {
    if (n <= static_cast<std::size_t>(end_ - next_)) [[likely]] {
      end_ -= n;
      ++cuts_;
      return end_;
    }
    return cut_bytes_fresh(n);
  }
  char* cut_fresh(std::size_t need);
  char* cut_bytes_fresh(std::size_t n);
  void close() noexcept;

  DecodeArena* outer_;
  ArenaChunk* chunk_ = nullptr;
  char* next_ = nullptr;  // the next object
  char* end_ = nullptr;   // the last byte string cut (the end of the room left)
  std::size_t cuts_ = 0;  // references taken on the current chunk
};

// Outside an arena, and for objects larger than kLargestCut, a heap block.
inline void* allocate_message(std::size_t size) {
  const std::size_t need = kHeader + ((size + 15) & ~std::size_t{15});
  DecodeArena* arena = t_open_arena;
  if (arena == nullptr || need > kLargestCut) return allocate_message_on_heap(need);
  if (need > static_cast<std::size_t>(arena->end_ - arena->next_)) [[unlikely]] return allocate_message_fresh(*arena, need);
  char* at = arena->next_;
  arena->next_ += need;
  ++arena->cuts_;
  *reinterpret_cast<ArenaChunk**>(at) = arena->chunk_;
  return at + kHeader;
}

// The same arena opened around the building of a message tree that is
// encoded and then dropped (a compile's intermediate messages).
using MessageArena = DecodeArena;

}  // namespace kvl::proto::detail
