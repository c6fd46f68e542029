// The value of a bytes field that may refer to bytes it does not own.
//
// Compilers place the same large, never-changing contents (the encoded
// configurations of embedded resources) into many messages. A Blob lent such
// contents refers to them instead of copying them; lent contents must live as
// long as the process. Copies of a lending Blob lend too, and anything
// assigned into a Blob is owned. A decoded Blob shares its bytes with the
// decode's arena (see arena.hpp): it keeps its chunk alive, copies share it
// too, and it reads like owned bytes (it is not lent). Everything that reads
// a Blob sees only its bytes: equality, the encoding and the debug text do
// not tell lent, shared, viewed and owned contents apart.
//
// A decode asked to view its input (DecodeOptions in codec.hpp) leaves the
// bytes of its Blobs where they are in the input: such a Blob views them, and
// the decoded tree must not outlive the input. A copy of a viewing Blob owns
// a copy of the bytes, so that only the decoded tree itself (and parts moved
// out of it) refer to the input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "kvl/proto/arena.hpp"

namespace kvl::proto {

class Blob {
 public:
  Blob() noexcept = default;
  Blob(std::string owned) noexcept : owned_(std::move(owned)) {}
  Blob(const Blob& other) : owned_(other.owned_), data_(other.data_), size_(other.size_), chunk_(other.chunk_) {
    if (chunk_ == viewing()) {
      owned_.assign(data_, size_);
      data_ = nullptr;
      size_ = 0;
      chunk_ = nullptr;
    } else if (chunk_ != nullptr) {
      detail::retain_chunk(chunk_);
    }
  }
  Blob(Blob&& other) noexcept
      : owned_(std::move(other.owned_)),
        data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        chunk_(std::exchange(other.chunk_, nullptr)) {}
  Blob& operator=(const Blob& other) {
    if (this != &other) {
      Blob copy(other);
      swap(copy);
    }
    return *this;
  }
  Blob& operator=(Blob&& other) noexcept {
    Blob taken(std::move(other));
    swap(taken);
    return *this;
  }
  ~Blob() { drop_shared(); }

  // Refers to `immortal`, which must outlive every message.
  static Blob lend(const std::string& immortal) noexcept { return lend(std::string_view(immortal)); }
  // The same for bytes that live as long as the process (embedded data).
  static Blob lend(std::string_view immortal) noexcept {
    Blob blob;
    blob.data_ = immortal.data();
    blob.size_ = immortal.size();
    return blob;
  }

  Blob& operator=(std::string owned) noexcept {
    drop_shared();
    owned_ = std::move(owned);
    data_ = nullptr;
    size_ = 0;
    return *this;
  }

  std::string_view str() const noexcept { return data_ != nullptr ? std::string_view(data_, size_) : owned_; }
  operator std::string_view() const noexcept { return str(); }
  std::size_t size() const noexcept { return data_ != nullptr ? size_ : owned_.size(); }
  bool empty() const noexcept { return size() == 0; }
  const char* data() const noexcept { return data_ != nullptr ? data_ : owned_.data(); }
  bool is_lent() const noexcept { return data_ != nullptr && chunk_ == nullptr; }
  // Views the input of the decode that made it.
  bool is_view() const noexcept { return chunk_ == viewing(); }

  // The owned contents, to write into; lent or shared contents are copied first.
  std::string& owned() {
    if (data_ != nullptr) {
      owned_.assign(data_, size_);
      drop_shared();
      data_ = nullptr;
      size_ = 0;
    }
    return owned_;
  }

  // The decoder's way in: `n` bytes at `bytes` copied into the open decode
  // arena (owned when none is open or they do not fit a chunk).
  void assign_decoded(const char* bytes, std::size_t n) {
    drop_shared();
    data_ = nullptr;
    size_ = 0;
    if (const char* at = n != 0 ? detail::copy_into_arena(bytes, n, chunk_) : nullptr) {
      owned_.clear();
      data_ = at;
      size_ = n;
    } else {
      owned_.assign(bytes, n);
    }
  }

  // The same into the decode's own `arena`.
  void assign_decoded(const char* bytes, std::size_t n, detail::DecodeArena& arena) {
    drop_shared();
    data_ = nullptr;
    size_ = 0;
    if (const char* at = n != 0 ? arena.copy(bytes, n, chunk_) : nullptr) {
      owned_.clear();
      data_ = at;
      size_ = n;
    } else {
      owned_.assign(bytes, n);
    }
  }

  // Room for `n` bytes that the caller then fills (an encoder's way in):
  // in the thread's open arena, shared with it, when one is open and they
  // fit a chunk, else owned.
  char* assign_room(std::size_t n) {
    drop_shared();
    data_ = nullptr;
    size_ = 0;
    if (char* at = n != 0 ? detail::room_in_arena(n, chunk_) : nullptr) {
      owned_.clear();
      data_ = at;
      size_ = n;
      return at;
    }
    owned_.resize(n);
    return owned_.data();
  }

  // The decoder's way in when it views its input: `n` bytes at `bytes`,
  // which outlive this Blob.
  void assign_viewed(const char* bytes, std::size_t n) noexcept {
    drop_shared();
    owned_.clear();
    data_ = n != 0 ? bytes : nullptr;
    size_ = n;
    if (n != 0) chunk_ = viewing();
  }

  void swap(Blob& other) noexcept {
    owned_.swap(other.owned_);
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(chunk_, other.chunk_);
  }

  friend bool operator==(const Blob& a, const Blob& b) noexcept { return a.str() == b.str(); }
  friend bool operator==(const Blob& a, std::string_view b) noexcept { return a.str() == b; }

 private:
  // Marks viewed contents in chunk_ (never dereferenced).
  static detail::ArenaChunk* viewing() noexcept { return reinterpret_cast<detail::ArenaChunk*>(alignof(std::max_align_t)); }

  void drop_shared() noexcept {
    if (chunk_ == viewing()) {
      chunk_ = nullptr;
    } else if (chunk_ != nullptr) {
      detail::release_chunk(std::exchange(chunk_, nullptr));
    }
  }

  std::string owned_;
  // Lent or shared contents (owned_ holds the bytes when null).
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  // The arena chunk of shared contents, nullptr for lent ones, viewing() for
  // viewed ones.
  detail::ArenaChunk* chunk_ = nullptr;
};

}  // namespace kvl::proto
