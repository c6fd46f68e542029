// The value held by a PyCommitCompileContext: the state an interactive data
// science room carries from one commit compilation to the next.
//
// The binding layer never looks inside it; it only stores it and copies it in
// full on every hand-over (every read of `commit_context`, every use as an
// argument). `CommitContextValue` is the one name the rest of the binding
// uses, so putting the data-science layer's context type here is a one-line
// change: `using CommitContextValue = kvl::data_science::shared::CommitCompileContext;`.
#pragma once

#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

namespace kvl::binding {

// A copyable, type-erased value: copying it deep-copies the held value, so a
// copy shares nothing with its source.
class OpaqueValue {
 public:
  OpaqueValue() = default;

  template <class T>
    requires(!std::same_as<std::remove_cvref_t<T>, OpaqueValue> && std::copy_constructible<std::remove_cvref_t<T>>)
  explicit OpaqueValue(T&& value)
      : held_(std::make_unique<Holder<std::remove_cvref_t<T>>>(std::forward<T>(value))) {}

  OpaqueValue(const OpaqueValue& other) : held_(other.held_ ? other.held_->clone() : nullptr) {}
  OpaqueValue(OpaqueValue&&) noexcept = default;
  OpaqueValue& operator=(const OpaqueValue& other) {
    if (this != &other) held_ = other.held_ ? other.held_->clone() : nullptr;
    return *this;
  }
  OpaqueValue& operator=(OpaqueValue&&) noexcept = default;

  bool has_value() const noexcept { return held_ != nullptr; }

  // The held value if it is a T, else nullptr.
  template <class T>
  const T* get() const noexcept {
    if (!held_ || held_->tag() != tag_of<T>()) return nullptr;
    return &static_cast<const Holder<T>*>(held_.get())->value;
  }

 private:
  using Tag = const void*;
  template <class T>
  static Tag tag_of() noexcept {
    static const char tag = 0;
    return &tag;
  }

  struct Base {
    virtual ~Base() = default;
    virtual std::unique_ptr<Base> clone() const = 0;
    virtual Tag tag() const noexcept = 0;
  };
  template <class T>
  struct Holder final : Base {
    template <class U>
    explicit Holder(U&& v) : value(std::forward<U>(v)) {}
    std::unique_ptr<Base> clone() const override { return std::make_unique<Holder>(value); }
    Tag tag() const noexcept override { return tag_of<T>(); }
    T value;
  };

  std::unique_ptr<Base> held_;
};

using CommitContextValue = OpaqueValue;

}  // namespace kvl::binding
