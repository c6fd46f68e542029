// An owning, nullable holder of one message with value semantics: copies are
// deep, moves steal, equality compares the held values (absent equals only
// absent). Its interface follows std::optional.
#pragma once

#include <utility>

namespace kvl::proto {

// The type-erased view the codec uses to reach the held pointer: a Box<T> is
// standard-layout with this as its only base, so its address is the address
// of its BoxBase.
struct BoxBase {
  void* ptr_ = nullptr;
};

template <class T>
class Box : private BoxBase {
 public:
  using value_type = T;
  // A value may move as plain bytes (it only holds a pointer).
  static constexpr bool kvl_relocatable = true;

  Box() noexcept = default;
  Box(const Box& other) { ptr_ = other.ptr_ ? new T(*other.get()) : nullptr; }
  Box(Box&& other) noexcept { ptr_ = std::exchange(other.ptr_, nullptr); }
  Box(const T& value) { ptr_ = new T(value); }
  Box(T&& value) { ptr_ = new T(std::move(value)); }
  ~Box() { delete get(); }

  Box& operator=(const Box& other) {
    if (this != &other) {
      Box copy(other);
      swap(copy);
    }
    return *this;
  }
  Box& operator=(Box&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }
  Box& operator=(const T& value) {
    if (ptr_) {
      *get() = value;
    } else {
      ptr_ = new T(value);
    }
    return *this;
  }
  Box& operator=(T&& value) {
    if (ptr_) {
      *get() = std::move(value);
    } else {
      ptr_ = new T(std::move(value));
    }
    return *this;
  }

  // Makes the value present and default (replacing any held value).
  T& emplace() {
    T* fresh = new T();
    reset();
    ptr_ = fresh;
    return *fresh;
  }
  template <class... Args>
  T& emplace(Args&&... args) {
    T* fresh = new T(std::forward<Args>(args)...);
    reset();
    ptr_ = fresh;
    return *fresh;
  }
  // Returns the held value, making it present (default) first if absent.
  T& get_or_emplace() { return ptr_ ? *get() : emplace(); }

  void reset() noexcept {
    delete get();
    ptr_ = nullptr;
  }
  void swap(Box& other) noexcept { std::swap(ptr_, other.ptr_); }

  bool has_value() const noexcept { return ptr_ != nullptr; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

  T* get() noexcept { return static_cast<T*>(ptr_); }
  const T* get() const noexcept { return static_cast<const T*>(ptr_); }
  T& operator*() noexcept { return *get(); }
  const T& operator*() const noexcept { return *get(); }
  T* operator->() noexcept { return get(); }
  const T* operator->() const noexcept { return get(); }

  friend bool operator==(const Box& a, const Box& b) {
    if (a.ptr_ == nullptr || b.ptr_ == nullptr) return a.ptr_ == b.ptr_;
    return *a.get() == *b.get();
  }
};

}  // namespace kvl::proto
