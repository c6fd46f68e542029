// The value of a repeated field: a contiguous list with the interface of a
// std::vector, whose storage is cut from the thread's open arena while one is
// open (a decode's, or the message arena of a compile; see arena.hpp), so
// that a decoded tree's lists cost no heap block each. Outside an arena, and
// for storage larger than a chunk cut, it is a heap block of its own, which
// grows in place where the C library can extend it.
//
// The storage refers to its chunk as a Blob's bytes do: the list keeps the
// chunk alive, and moves, copies and destruction work on any thread and at
// any time. Copies are deep; moves steal the storage.
//
// Elements whose bytes may be moved as they are (`relocatable_v`: trivially
// copyable types, and the codec's value types, which declare
// `kvl_relocatable`) are moved as bytes when the storage grows; others are
// move-constructed into the new storage.
#pragma once

#include <algorithm>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kvl/proto/arena.hpp"

namespace kvl::proto {

// Whether a value may be moved to another address by copying its bytes
// (and forgetting the original without destroying it).
template <class T>
struct relocatable : std::bool_constant<std::is_trivially_copyable_v<T>> {};
template <class T>
  requires requires {
    { T::kvl_relocatable } -> std::convertible_to<bool>;
  }
struct relocatable<T> : std::bool_constant<T::kvl_relocatable> {};
template <class T>
struct relocatable<std::optional<T>> : relocatable<T> {};
template <class... Ts>
struct relocatable<std::variant<Ts...>> : std::conjunction<relocatable<Ts>...> {};
template <class T>
inline constexpr bool relocatable_v = relocatable<T>::value;

template <class T>
class List {
  static_assert(alignof(T) <= 16, "list storage is aligned to 16 bytes");

 public:
  static constexpr bool kvl_relocatable = true;

  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using pointer = T*;
  using const_pointer = const T*;
  using iterator = T*;
  using const_iterator = const T*;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  List() noexcept = default;
  List(const List& other) { append_copies(other.begin(), other.end(), other.size()); }
  List(List&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)),
        chunk_(std::exchange(other.chunk_, nullptr)) {}
  List(std::initializer_list<T> values) { append_copies(values.begin(), values.end(), values.size()); }
  template <std::input_iterator It>
  List(It first, It last) {
    append_range(first, last);
  }
  explicit List(size_type n) { resize(n); }
  List(size_type n, const T& value) { assign(n, value); }
  List(const std::vector<T>& values) { append_copies(values.begin(), values.end(), values.size()); }
  List(std::vector<T>&& values) {
    reserve(values.size());
    for (T& v : values) emplace_back(std::move(v));
  }
  ~List() {
    destroy_all();
    release(data_, chunk_);
  }

  List& operator=(const List& other) {
    if (this != &other) {
      List copy(other);
      swap(copy);
    }
    return *this;
  }
  List& operator=(List&& other) noexcept {
    List taken(std::move(other));
    swap(taken);
    return *this;
  }
  List& operator=(std::initializer_list<T> values) {
    assign(values.begin(), values.end());
    return *this;
  }
  List& operator=(const std::vector<T>& values) { return *this = List(values); }
  List& operator=(std::vector<T>&& values) { return *this = List(std::move(values)); }

  operator std::vector<T>() const& { return std::vector<T>(begin(), end()); }
  operator std::vector<T>() && {
    std::vector<T> out;
    out.reserve(size_);
    for (T& v : *this) out.push_back(std::move(v));
    clear();
    return out;
  }

  // Element access.
  T& operator[](size_type i) noexcept { return data_[i]; }
  const T& operator[](size_type i) const noexcept { return data_[i]; }
  T& at(size_type i) {
    if (i >= size_) throw std::out_of_range("list index out of range");
    return data_[i];
  }
  const T& at(size_type i) const {
    if (i >= size_) throw std::out_of_range("list index out of range");
    return data_[i];
  }
  T& front() noexcept { return data_[0]; }
  const T& front() const noexcept { return data_[0]; }
  T& back() noexcept { return data_[size_ - 1]; }
  const T& back() const noexcept { return data_[size_ - 1]; }
  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }

  // Iterators.
  iterator begin() noexcept { return data_; }
  const_iterator begin() const noexcept { return data_; }
  const_iterator cbegin() const noexcept { return data_; }
  iterator end() noexcept { return data_ + size_; }
  const_iterator end() const noexcept { return data_ + size_; }
  const_iterator cend() const noexcept { return data_ + size_; }
  reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
  const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
  reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
  const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }

  // Capacity.
  bool empty() const noexcept { return size_ == 0; }
  size_type size() const noexcept { return size_; }
  size_type capacity() const noexcept { return capacity_; }
  static constexpr size_type max_size() noexcept { return kMaxSize; }
  void reserve(size_type n) {
    if (n > capacity_) reallocate(n);
  }
  void shrink_to_fit() noexcept {}

  // Modifiers.
  void clear() noexcept {
    destroy_all();
    size_ = 0;
  }
  void push_back(const T& value) { emplace_back(value); }
  void push_back(T&& value) { emplace_back(std::move(value)); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (size_ == capacity_) [[unlikely]] return grow_and_emplace(std::forward<Args>(args)...);
    T* at = ::new (static_cast<void*>(data_ + size_)) T(std::forward<Args>(args)...);
    ++size_;
    return *at;
  }
  void pop_back() noexcept {
    --size_;
    data_[size_].~T();
  }
  void resize(size_type n) {
    if (n < size_) {
      truncate(n);
      return;
    }
    reserve(n);
    while (size_ < n) emplace_back();
  }
  void resize(size_type n, const T& value) {
    if (n < size_) {
      truncate(n);
      return;
    }
    if (n > capacity_) {
      const T copy(value);  // `value` may be an element
      reserve(n);
      while (size_ < n) emplace_back(copy);
      return;
    }
    while (size_ < n) emplace_back(value);
  }
  void assign(size_type n, const T& value) {
    List fresh;
    fresh.reserve(n);
    for (size_type i = 0; i < n; ++i) fresh.emplace_back(value);
    swap(fresh);
  }
  template <std::input_iterator It>
  void assign(It first, It last) {
    List fresh(first, last);
    swap(fresh);
  }
  void assign(std::initializer_list<T> values) { assign(values.begin(), values.end()); }

  iterator insert(const_iterator pos, const T& value) { return emplace(pos, value); }
  iterator insert(const_iterator pos, T&& value) { return emplace(pos, std::move(value)); }
  iterator insert(const_iterator pos, size_type n, const T& value) {
    const size_type at = index_of(pos);
    const T copy(value);  // `value` may be an element
    reserve(size_ + n);
    const size_type old = size_;
    for (size_type i = 0; i < n; ++i) emplace_back(copy);
    return rotate_in(at, old);
  }
  template <std::input_iterator It>
  iterator insert(const_iterator pos, It first, It last) {
    const size_type at = index_of(pos);
    const size_type old = size_;
    if constexpr (std::is_pointer_v<It>) {
      // A range of this list itself is copied first, as growing moves it.
      if (!empty() && std::to_address(first) >= data_ && std::to_address(first) < data_ + size_) {
        List copy(first, last);
        for (T& v : copy) emplace_back(std::move(v));
        return rotate_in(at, old);
      }
    }
    append_range(first, last);
    return rotate_in(at, old);
  }
  iterator insert(const_iterator pos, std::initializer_list<T> values) {
    return insert(pos, values.begin(), values.end());
  }
  template <class... Args>
  iterator emplace(const_iterator pos, Args&&... args) {
    const size_type at = index_of(pos);
    const size_type old = size_;
    emplace_back(std::forward<Args>(args)...);
    return rotate_in(at, old);
  }
  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
  iterator erase(const_iterator first, const_iterator last) {
    T* from = data_ + (first - data_);
    T* to = data_ + (last - data_);
    if (from != to) {
      T* kept_end = std::move(to, end(), from);
      truncate(static_cast<size_type>(kept_end - data_));
    }
    return from;
  }

  void swap(List& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(chunk_, other.chunk_);
  }
  friend void swap(List& a, List& b) noexcept { a.swap(b); }

  friend bool operator==(const List& a, const List& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }
  friend bool operator==(const List& a, const std::vector<T>& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }
  friend auto operator<=>(const List& a, const List& b)
    requires std::three_way_comparable<T>
  {
    return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  static constexpr size_type kMaxSize = 0xFFFFFFFFu / (sizeof(T) < 16 ? 16 : sizeof(T));

  // Storage for `n` elements: in the open arena when it fits a cut (its
  // chunk stored in `chunk`), else a heap block (`chunk` set to nullptr).
  static std::size_t bytes_for(size_type n) noexcept { return (n * sizeof(T) + 15) & ~std::size_t{15}; }

  static T* allocate(size_type n, detail::ArenaChunk*& chunk) {
    const std::size_t bytes = bytes_for(n);
    if (detail::DecodeArena* arena = detail::t_open_arena; arena != nullptr && bytes <= detail::kLargestCut) {
      return static_cast<T*>(arena->list_room(bytes, chunk));
    }
    chunk = nullptr;
    void* at = std::malloc(bytes);
    if (at == nullptr) throw std::bad_alloc();
    return static_cast<T*>(at);
  }
  static void release(T* storage, detail::ArenaChunk* chunk) noexcept {
    if (chunk != nullptr) {
      detail::release_chunk(chunk);
    } else {
      std::free(storage);
    }
  }
  // Whether storage for `n` elements would be a heap block.
  static bool on_heap(size_type n) noexcept {
    return detail::t_open_arena == nullptr || ((n * sizeof(T) + 15) & ~std::size_t{15}) > detail::kLargestCut;
  }

  // Moves `n` elements from `from` into the raw storage at `to`; `from`
  // is left raw.
  static void relocate(T* from, size_type n, T* to) noexcept {
    if constexpr (relocatable_v<T>) {
      if (n != 0) std::memcpy(static_cast<void*>(to), static_cast<const void*>(from), n * sizeof(T));
    } else {
      for (size_type i = 0; i < n; ++i) {
        ::new (static_cast<void*>(to + i)) T(std::move(from[i]));
        from[i].~T();
      }
    }
  }

  static size_type checked(size_type n) {
    if (n > kMaxSize) throw std::length_error("list too long");
    return n;
  }
  size_type grown() const { return checked(capacity_ == 0 ? 1 : std::max<size_type>(2 * size_type{capacity_}, 4)); }



  // Storage in the open arena that is the last thing cut from its chunk
  // grows where it is (the elements' own texts are cut from the chunk's
  // other end, so a list read element by element mostly stays last).
  bool extend_in_place(size_type n) noexcept {
    if (chunk_ == nullptr || bytes_for(n) > detail::kLargestCut) return false;
    detail::DecodeArena* arena = detail::t_open_arena;
    if (arena == nullptr || !arena->extend_list_room(data_, bytes_for(capacity_), bytes_for(n), chunk_)) return false;
    capacity_ = static_cast<std::uint32_t>(n);
    return true;
  }

  void reallocate(size_type n) {
    checked(n);
    if (extend_in_place(n)) return;
    if constexpr (relocatable_v<T>) {
      if (data_ != nullptr && chunk_ == nullptr && on_heap(n)) {
        // A heap block grows in place where it can.
        void* at = std::realloc(static_cast<void*>(data_), (n * sizeof(T) + 15) & ~std::size_t{15});
        if (at == nullptr) throw std::bad_alloc();
        data_ = static_cast<T*>(at);
        capacity_ = static_cast<std::uint32_t>(n);
        return;
      }
    }
    detail::ArenaChunk* chunk;
    T* fresh = allocate(n, chunk);
    relocate(data_, size_, fresh);
    release(data_, chunk_);
    data_ = fresh;
    chunk_ = chunk;
    capacity_ = static_cast<std::uint32_t>(n);
  }

  // The new last element made in new storage before the elements move
  // (the arguments may refer to them).
  template <class... Args>
  [[gnu::noinline]] T& grow_and_emplace(Args&&... args) {
    const size_type n = grown();
    if (extend_in_place(n)) {
      T* at = ::new (static_cast<void*>(data_ + size_)) T(std::forward<Args>(args)...);
      ++size_;
      return *at;
    }
    detail::ArenaChunk* chunk;
    T* fresh = allocate(n, chunk);
    T* at;
    try {
      at = ::new (static_cast<void*>(fresh + size_)) T(std::forward<Args>(args)...);
    } catch (...) {
      release(fresh, chunk);
      throw;
    }
    relocate(data_, size_, fresh);
    release(data_, chunk_);
    data_ = fresh;
    chunk_ = chunk;
    capacity_ = static_cast<std::uint32_t>(n);
    ++size_;
    return *at;
  }

  template <class It>
  void append_copies(It first, It last, size_type n) {
    reserve(n);
    for (; first != last; ++first) emplace_back(*first);
  }
  template <class It>
  void append_range(It first, It last) {
    if constexpr (std::forward_iterator<It>) reserve(size_ + static_cast<size_type>(std::distance(first, last)));
    for (; first != last; ++first) emplace_back(*first);
  }

  size_type index_of(const_iterator pos) const noexcept { return static_cast<size_type>(pos - data_); }
  // The elements appended after the first `old` ones moved to index `at`.
  iterator rotate_in(size_type at, size_type old) {
    std::rotate(data_ + at, data_ + old, data_ + size_);
    return data_ + at;
  }
  void truncate(size_type n) noexcept {
    if constexpr (!std::is_trivially_destructible_v<T>) {
      for (size_type i = n; i < size_; ++i) data_[i].~T();
    }
    size_ = static_cast<std::uint32_t>(n);
  }
  void destroy_all() noexcept { truncate(0); }

  T* data_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
  // The arena chunk of the storage; nullptr for a heap block (or none).
  detail::ArenaChunk* chunk_ = nullptr;
};

}  // namespace kvl::proto
