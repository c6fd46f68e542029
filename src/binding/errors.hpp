// How failures leave the binding layer. Function bodies throw; the generic
// call routine catches everything in one place (`run_guarded`) and raises:
//   CompilerPyError                      -> OSError(message)
//   CompileError, VerificationError      -> OSError(operation prefix + display text)
//   kvl::error::Defect, other exceptions -> the module's defect exception
//                                           (derived from BaseException)
//   std::bad_alloc                       -> the process ends
// Bodies pick the other prefixes of their function (decoding the input,
// encoding the result) with the `Stages` helpers.
#pragma once

#include <string>
#include <utility>

#include "kvl/error/error.hpp"
#include "python.hpp"

namespace kvl::binding {

// The binding layer's own error value: its text becomes the whole OSError
// message.
class CompilerPyError : public std::exception {
 public:
  explicit CompilerPyError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// The fixed message prefixes of one function; nullptr where a step does not
// exist for that function.
struct Prefixes {
  const char* decode = nullptr;  // its JSON input did not parse (debug form follows)
  const char* fails = nullptr;   // the operation failed (display text follows)
  const char* encode = nullptr;  // its result could not be written (display text follows)
};

namespace detail {

// A prefix the function table does not define for this function: using one is
// a fault of the body, not of the input.
inline std::string prefix_text(const char* prefix) {
  if (!prefix) throw kvl::error::Defect("a function body used a message prefix its function does not define");
  return prefix;
}

template <class... Errors>
struct DisplayCatcher;

template <>
struct DisplayCatcher<> {
  template <class F>
  static decltype(auto) run(const char*, F&& f) {
    return std::forward<F>(f)();
  }
};

template <class E, class... Rest>
struct DisplayCatcher<E, Rest...> {
  template <class F>
  static decltype(auto) run(const char* prefix, F&& f) {
    try {
      return DisplayCatcher<Rest...>::run(prefix, std::forward<F>(f));
    } catch (const E& e) {
      throw CompilerPyError(prefix_text(prefix) + std::string(e.display()));
    }
  }
};

}  // namespace detail

// Runs f; an error of one of the given types (or a CompileError or
// VerificationError) becomes CompilerPyError(prefix + its display text).
template <kvl::error::DisplayableError... Errors, class F>
decltype(auto) with_prefix(const char* prefix, F&& f) {
  return detail::DisplayCatcher<kvl::error::CompileError, kvl::error::VerificationError, Errors...>::run(
      prefix, std::forward<F>(f));
}

// Runs f; an error of type E becomes CompilerPyError(prefix + its debug form),
// as a function reports an input that did not parse.
template <kvl::error::DebuggableError E, class F>
decltype(auto) with_debug_prefix(const char* prefix, F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (const E& e) {
    throw CompilerPyError(detail::prefix_text(prefix) + std::string(e.debug()));
  }
}

// The steps of one function body, each reporting failures behind the
// function's own prefix.
class Stages {
 public:
  explicit constexpr Stages(const Prefixes& prefixes) : prefixes_(prefixes) {}

  // Reading the JSON input: an error of type E (the JSON reader's) is shown in
  // its debug form after the decode prefix.
  template <kvl::error::DebuggableError E, class F>
  decltype(auto) decode(F&& f) const {
    return with_debug_prefix<E>(prefixes_.decode, std::forward<F>(f));
  }
  // Writing the result: errors are shown by display text after the encode prefix.
  template <kvl::error::DisplayableError... Errors, class F>
  decltype(auto) encode(F&& f) const {
    return with_prefix<Errors...>(prefixes_.encode, std::forward<F>(f));
  }
  // The operation itself: errors are shown by display text after the
  // operation prefix (CompileError and VerificationError need no wrapping:
  // the call routine maps them with that prefix anyway).
  template <kvl::error::DisplayableError... Errors, class F>
  decltype(auto) operation(F&& f) const {
    return with_prefix<Errors...>(prefixes_.fails, std::forward<F>(f));
  }

  const Prefixes& prefixes() const noexcept { return prefixes_; }

 private:
  Prefixes prefixes_;
};

// A non-owning reference to a callable returning a new reference.
class BodyRef {
 public:
  template <class F>
  BodyRef(F& f) : object_(&f), call_([](void* o) -> PyObject* { return (*static_cast<F*>(o))(); }) {}
  PyObject* operator()() const { return call_(object_); }

 private:
  void* object_;
  PyObject* (*call_)(void*);
};

// Runs a call (argument conversion, body, result conversion) and turns every
// C++ failure into the Python exception it stands for. Returns the result, or
// nullptr with a Python exception set.
PyObject* run_guarded(const Prefixes& prefixes, BodyRef body);

// Raises OSError with exactly this message (its single argument).
void raise_os_error(const std::string& message);

// Raises the defect exception with this message (a fixed text if empty).
void raise_defect(const std::string& message);

// Ends the process after memory exhaustion.
[[noreturn]] void out_of_memory();

// Creates the defect exception class once per process; false with a Python
// error set if that fails.
bool create_defect_type();

}  // namespace kvl::binding
