// A value held behind a shared pointer and copied only when it is changed.
//
// Copying a CopyOnWrite<T> costs one reference count; the holders then
// share one T. A holder that wants to change the value calls edit(), which
// first makes the value its own when anyone else still holds it. No holder
// can therefore see another's change: a copy behaves as a deep copy.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace kvl::data_science::shared {

template <class T>
class CopyOnWrite {
 public:
  CopyOnWrite() : value_(std::make_shared<T>()) {}
  CopyOnWrite(T value) : value_(std::make_shared<T>(std::move(value))) {}  // NOLINT: a value converts
  // A move is a copy, so that no holder is ever left without a value.
  CopyOnWrite(const CopyOnWrite&) = default;
  CopyOnWrite& operator=(const CopyOnWrite&) = default;

  CopyOnWrite& operator=(T value) {
    value_ = std::make_shared<T>(std::move(value));
    return *this;
  }

  const T& get() const noexcept { return *value_; }
  operator const T&() const noexcept { return *value_; }  // NOLINT: read as the value itself
  const T& operator*() const noexcept { return *value_; }
  const T* operator->() const noexcept { return value_.get(); }

  // The value, made this holder's own first if it is shared.
  T& edit() {
    if (value_.use_count() != 1) {
      value_ = std::make_shared<T>(std::as_const(*value_));
    } else {
      // The last other holder may have let go just now; its reads come first.
      std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *value_;
  }

 private:
  std::shared_ptr<T> value_;
};

}  // namespace kvl::data_science::shared
