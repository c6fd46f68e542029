// Error values of the compiler core.
//
// Convention used everywhere in the core: an operation that fails throws one
// of these values (or a lower layer's error, which callers convert with the
// CompileError constructors below); the binding layer catches them in exactly
// one place and turns them into Python exceptions. A broken internal invariant
// is a Defect, never a CompileError.
#pragma once

#include <concepts>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace kvl::error {

// Any lower-layer error that can render its display text (JSON reader and
// writer errors, hex decoding errors, protobuf decode errors). The display
// text is the one users see behind an operation's prefix:
//   JSON:     "<description> at line L column C" (the description alone when
//             the error has no position, as writer errors do);
//   hex:      "Odd number of digits", "Invalid character 'c' at position N";
//   protobuf: "failed to decode Protobuf message: " + "<Msg>.<field>: " per
//             context entry (innermost first) + the description.
template <class E>
concept DisplayableError = requires(const E& e) {
  { e.display() } -> std::convertible_to<std::string>;
};

// An error that also has a debug form, used where a message quotes the error
// structurally (the JSON reader's `Error("...", line: L, column: C)`, the
// protobuf decoder's `DecodeError { ... }`).
template <class E>
concept DebuggableError = DisplayableError<E> && requires(const E& e) {
  { e.debug() } -> std::convertible_to<std::string>;
};

class CompileError : public std::exception {
 public:
  explicit CompileError(std::string message) : message_(std::move(message)) {}
  explicit CompileError(const char* message) : message_(message) {}
  explicit CompileError(std::string_view message) : message_(message) {}
  // Folds a lower-layer error into its display text; nothing else of the
  // source is kept.
  template <DisplayableError E>
    requires(!std::same_as<std::remove_cvref_t<E>, CompileError>)
  explicit CompileError(const E& source) : message_(source.display()) {}

  const std::string& message() const noexcept { return message_; }
  const std::string& display() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

  friend bool operator==(const CompileError& a, const CompileError& b) { return a.message_ == b.message_; }

 private:
  std::string message_;
};

// The error of the verify operations: either the recompilation failed
// (Encoding) or anything else went wrong (Message).
class VerificationError : public std::exception {
 public:
  struct Encoding {
    CompileError error;
    friend bool operator==(const Encoding&, const Encoding&) = default;
  };
  struct Message {
    std::string text;
    friend bool operator==(const Message&, const Message&) = default;
  };

  explicit VerificationError(Encoding e) : value_(std::move(e)) { render(); }
  explicit VerificationError(Message m) : value_(std::move(m)) { render(); }
  static VerificationError encoding(CompileError e) { return VerificationError(Encoding{std::move(e)}); }
  static VerificationError message(std::string text) { return VerificationError(Message{std::move(text)}); }

  const std::variant<Encoding, Message>& value() const noexcept { return value_; }
  const std::string& display() const noexcept { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

  friend bool operator==(const VerificationError& a, const VerificationError& b) { return a.value_ == b.value_; }

 private:
  void render() {
    if (auto* e = std::get_if<Encoding>(&value_)) {
      text_ = "encoding to encoded type failed: " + e->error.display();
    } else {
      text_ = std::get<Message>(value_).text;
    }
  }
  std::variant<Encoding, Message> value_;
  std::string text_;
};

// A broken internal invariant. The binding layer raises it as its own
// BaseException subclass; it never reaches callers as an OSError. A defect
// without a message is shown with a fixed text by the binding layer.
class Defect : public std::exception {
 public:
  Defect() = default;
  explicit Defect(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

}  // namespace kvl::error
