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
//
// Bytes a Blob owns are placed in the thread's open arena when one is open
// (shared with it as a decode's are), else, and when they are too large for
// a chunk, held in a string of its own (a "boxed" string, which `owned()`
// hands out for writing). A Blob is three words, none of which points into
// the Blob itself, so a list of Blobs (or of messages holding them) may move
// its elements as plain bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "kvl/proto/arena.hpp"

namespace kvl::proto {

class Blob {
 public:
  // The value's bytes may be moved as they are (see list.hpp).
  static constexpr bool kvl_relocatable = true;

  Blob() noexcept = default;
  Blob(std::string owned) { take(std::move(owned)); }
  Blob(const Blob& other) { copy_from(other); }
  Blob(Blob&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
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
  ~Blob() { drop(); }

  // Refers to `immortal`, which must outlive every message.
  static Blob lend(const std::string& immortal) noexcept { return lend(std::string_view(immortal)); }
  // The same for bytes that live as long as the process (embedded data).
  static Blob lend(std::string_view immortal) noexcept {
    Blob blob;
    blob.data_ = immortal.data();
    blob.size_ = immortal.size();
    return blob;
  }

  Blob& operator=(std::string owned) {
    reset();
    take(std::move(owned));
    return *this;
  }

  // Owns a copy of `bytes` (in the open arena when they fit a chunk).
  void assign(std::string_view bytes) {
    if (bytes.empty()) {
      reset();
      return;
    }
    if (is_boxed()) {
      box_->assign(bytes.data(), bytes.size());
      return;
    }
    Blob fresh;
    fresh.copy_in(bytes);
    swap(fresh);
  }

  std::string_view str() const noexcept {
    if (is_boxed()) [[unlikely]] return *box_;
    return std::string_view(data_, size_);
  }
  operator std::string_view() const noexcept { return str(); }
  std::size_t size() const noexcept { return is_boxed() ? box_->size() : size_; }
  bool empty() const noexcept { return size() == 0; }
  const char* data() const noexcept {
    if (is_boxed()) return box_->data();
    return data_ != nullptr ? data_ : "";
  }
  bool is_lent() const noexcept { return data_ != nullptr && chunk_ == nullptr; }
  // Views the input of the decode that made it.
  bool is_view() const noexcept { return chunk_ == viewing(); }

  // The owned contents, to write into; lent, shared or viewed contents are
  // copied into a string of the Blob's own first.
  std::string& owned() {
    if (is_boxed()) return *box_;
    std::string* fresh = new_box(std::string(str()));
    drop();
    box_ = fresh;
    size_ = 0;
    chunk_ = boxed();
    return *fresh;
  }

  // The decoder's way in: `n` bytes at `bytes` copied into the open decode
  // arena (owned when none is open or they do not fit a chunk).
  void assign_decoded(const char* bytes, std::size_t n) {
    reset();
    if (n == 0) return;
    if (const char* at = detail::copy_into_arena(bytes, n, chunk_)) {
      data_ = at;
      size_ = n;
    } else {
      box_ = new_box(std::string(bytes, n));
      chunk_ = boxed();
    }
  }

  // The same into the decode's own `arena`.
  void assign_decoded(const char* bytes, std::size_t n, detail::DecodeArena& arena) {
    reset();
    if (n == 0) return;
    if (const char* at = arena.copy(bytes, n, chunk_)) {
      data_ = at;
      size_ = n;
    } else {
      box_ = new_box(std::string(bytes, n));
      chunk_ = boxed();
    }
  }

  // Room for `n` bytes that the caller then fills (an encoder's way in):
  // in the thread's open arena, shared with it, when one is open and they
  // fit a chunk, else owned.
  char* assign_room(std::size_t n) {
    reset();
    if (n == 0) {
      static char none;
      return &none;
    }
    if (char* at = detail::room_in_arena(n, chunk_)) {
      data_ = at;
      size_ = n;
      return at;
    }
    box_ = new_box(std::string(n, '\0'));
    chunk_ = boxed();
    return box_->data();
  }

  // The decoder's way in when it views its input: `n` bytes at `bytes`,
  // which outlive this Blob.
  void assign_viewed(const char* bytes, std::size_t n) noexcept {
    reset();
    if (n == 0) return;
    data_ = bytes;
    size_ = n;
    chunk_ = viewing();
  }

  void clear() noexcept { reset(); }

  // The contents as a string, moved out when the Blob holds them in one
  // (the Blob is left valid, its contents unspecified).
  std::string take_string() {
    if (is_boxed()) return std::move(*box_);
    return std::string(str());
  }

  void swap(Blob& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(chunk_, other.chunk_);
  }

  friend bool operator==(const Blob& a, const Blob& b) noexcept { return a.str() == b.str(); }
  friend bool operator==(const Blob& a, std::string_view b) noexcept { return a.str() == b; }

 private:
  // Marks in chunk_ (never dereferenced): viewed contents, and contents in a
  // string of the Blob's own (box_).
  static constexpr std::uintptr_t kViewing = 1;
  static constexpr std::uintptr_t kBoxed = 2;
  static detail::ArenaChunk* viewing() noexcept { return reinterpret_cast<detail::ArenaChunk*>(kViewing); }
  static detail::ArenaChunk* boxed() noexcept { return reinterpret_cast<detail::ArenaChunk*>(kBoxed); }
  bool is_boxed() const noexcept { return chunk_ == boxed(); }
  bool is_shared() const noexcept { return reinterpret_cast<std::uintptr_t>(chunk_) > kBoxed; }

  // A string of the Blob's own, cut from the open arena as message objects
  // are (from the heap when none is open).
  static std::string* new_box(std::string&& contents) {
    void* at = detail::allocate_message(sizeof(std::string));
    return ::new (at) std::string(std::move(contents));
  }
  static void delete_box(std::string* box) noexcept {
    box->~basic_string();
    detail::release_message(box);
  }

  // Takes `owned` into an empty Blob: short contents are copied into the
  // open arena, longer ones (or all without an arena) kept in their string.
  void take(std::string&& owned) {
    const std::size_t n = owned.size();
    if (n == 0) return;
    if (n <= kCopiedIn) {
      if (const char* at = detail::copy_into_arena(owned.data(), n, chunk_)) {
        data_ = at;
        size_ = n;
        return;
      }
    }
    box_ = new_box(std::move(owned));
    chunk_ = boxed();
  }
  // Owns a copy of `bytes` (not empty) in an empty Blob.
  void copy_in(std::string_view bytes) {
    if (const char* at = detail::copy_into_arena(bytes.data(), bytes.size(), chunk_)) {
      data_ = at;
      size_ = bytes.size();
      return;
    }
    box_ = new_box(std::string(bytes));
    chunk_ = boxed();
  }
  void copy_from(const Blob& other) {
    if (other.chunk_ == nullptr) {
      data_ = other.data_;
      size_ = other.size_;
    } else if (other.is_shared()) {
      detail::retain_chunk(other.chunk_);
      data_ = other.data_;
      size_ = other.size_;
      chunk_ = other.chunk_;
    } else if (const std::string_view bytes = other.str(); !bytes.empty()) {
      copy_in(bytes);
    }
  }

  void drop() noexcept {
    if (is_shared()) {
      detail::release_chunk(chunk_);
    } else if (is_boxed()) {
      delete_box(box_);
    }
  }
  void reset() noexcept {
    drop();
    data_ = nullptr;
    size_ = 0;
    chunk_ = nullptr;
  }

  // Strings given to keep are copied into an open arena up to this length
  // (a copy costs less than a heap block); longer ones keep their storage.
  static constexpr std::size_t kCopiedIn = 1024;

  union {
    // Lent, shared or viewed contents (nullptr when empty).
    const char* data_ = nullptr;
    // Boxed contents.
    std::string* box_;
  };
  std::size_t size_ = 0;  // of lent, shared or viewed contents
  // The arena chunk of shared contents; nullptr for lent ones (or none),
  // viewing() or boxed() for the others.
  detail::ArenaChunk* chunk_ = nullptr;
};

}  // namespace kvl::proto
