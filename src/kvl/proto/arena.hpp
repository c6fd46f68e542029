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
#include <cstring>

namespace kvl::proto::detail {

struct ArenaChunk;

// Larger objects and byte strings get heap blocks of their own.
inline constexpr std::size_t kLargestCut = 16 * 1024;

void* allocate_message(std::size_t size);
void release_message(void* object) noexcept;

// Copies `n` bytes into the thread's open arena and takes a reference to
// their chunk (stored in `chunk`); nullptr (and `chunk` untouched) when no
// arena is open or they are too large for a chunk.
const char* copy_into_arena(const char* bytes, std::size_t n, ArenaChunk*& chunk);
// Room for `n` bytes in the thread's open arena, with a reference to their
// chunk (stored in `chunk`), for the caller to fill; nullptr (and `chunk`
// untouched) as above.
char* room_in_arena(std::size_t n, ArenaChunk*& chunk);
void retain_chunk(ArenaChunk* chunk) noexcept;
void release_chunk(ArenaChunk* chunk) noexcept;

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
    char* at = cut((n + 15) & ~std::size_t{15});
    std::memcpy(at, bytes, n);
    chunk = chunk_;
    return at;
  }

 private:
  friend void* allocate_message(std::size_t size);
  friend const char* copy_into_arena(const char* bytes, std::size_t n, ArenaChunk*& chunk);
  friend char* room_in_arena(std::size_t n, ArenaChunk*& chunk);
  char* cut(std::size_t need) {
    if (need <= static_cast<std::size_t>(end_ - next_)) [[likely]] {
      char* at = next_;
      next_ += need;
      ++cuts_;
      return at;
    }
    return cut_fresh(need);
  }
  char* cut_fresh(std::size_t need);
  void close() noexcept;

  DecodeArena* outer_;
  ArenaChunk* chunk_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::size_t cuts_ = 0;  // references taken on the current chunk
};

// The same arena opened around the building of a message tree that is
// encoded and then dropped (a compile's intermediate messages).
using MessageArena = DecodeArena;

}  // namespace kvl::proto::detail
