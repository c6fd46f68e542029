// Storage of message objects (the values that Box and oneofs hold).
//
// Every generated message allocates itself through allocate_message and
// frees itself through release_message. Outside a decode that is the heap.
// While a DecodeArena is open on a thread, message objects made on that
// thread are cut from large chunks instead: a chunk counts the objects alive
// in it and goes back to the heap when the last one is released, wherever
// and whenever that happens (objects may outlive the decode, be moved into
// other trees and be released on other threads). A decoded tree thus costs a
// few chunk allocations instead of one per sub-message, and its teardown
// frees a few chunks.
#pragma once

#include <cstddef>

namespace kvl::proto::detail {

void* allocate_message(std::size_t size);
void release_message(void* object) noexcept;

// Opens an arena for the calling thread for its lifetime (scopes nest).
class DecodeArena {
 public:
  DecodeArena() noexcept;
  ~DecodeArena();
  DecodeArena(const DecodeArena&) = delete;
  DecodeArena& operator=(const DecodeArena&) = delete;

  struct Chunk;

 private:
  friend void* allocate_message(std::size_t size);
  void* cut(std::size_t need);
  void close() noexcept;

  DecodeArena* outer_;
  Chunk* chunk_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::size_t cuts_ = 0;  // objects cut from the current chunk
  std::size_t next_size_;
};

}  // namespace kvl::proto::detail
