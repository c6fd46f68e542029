// The function table of the module: one declarative record per Python
// function (name, parameter names and kinds, result kind, message prefixes,
// body) and the one generic routine that calls any of them:
//   1. match positional and keyword arguments to the parameter names,
//   2. convert the arguments in parameter order, each by its kind,
//   3. run the body, whose failures are mapped to Python exceptions in one
//      place (errors.hpp),
//   4. convert the result by its kind.
//
// A family source declares its functions like this:
//
//   Text upgrade(const Stages& s, std::string input) { ... }
//   constexpr Function<result::Text, arg::Text> kUpgrade{
//       "upgrade_x", {"input"}, {.decode = "...", .fails = "...", .encode = "..."}, upgrade};
//   ...
//   void add_x_functions(Registry& r) { r.add<kUpgrade>(); }
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "classes.hpp"
#include "errors.hpp"
#include "python.hpp"

namespace kvl::binding {

// Argument kinds. `extract` converts one Python value, returning false with
// the Python exception of a refused value set (the call routine prefixes
// TypeErrors with the parameter name).
namespace arg {

struct Text {  // str (or a subclass), as UTF-8
  using value = std::string;
  static bool extract(PyObject* object, std::optional<value>& out);
};
struct TextView {  // as Text, read in place: the str's own UTF-8 form, alive for the call
  using value = std::string_view;
  static bool extract(PyObject* object, std::optional<value>& out);
};
struct BytesObject {  // bytes (or a subclass) only
  using value = std::string;
  static bool extract(PyObject* object, std::optional<value>& out);
};
struct ByteSequence {  // any sequence of integers 0..255 but a str
  using value = std::string;
  static bool extract(PyObject* object, std::optional<value>& out);
};
struct ByteSequenceView {  // as ByteSequence; a bytes object is read in place, not copied
  struct value {
    std::string copy;        // the items of anything but bytes
    std::string_view bytes;  // the buffer of a bytes object, which cannot change during the call
    bool in_place = false;
    std::string_view view() const { return in_place ? bytes : std::string_view(copy); }
  };
  static bool extract(PyObject* object, std::optional<value>& out);
};
struct ByteSequenceList {  // a sequence (not a str) of byte sequences
  using value = std::vector<std::string>;
  static bool extract(PyObject* object, std::optional<value>& out);
};
struct TextList {  // a sequence (not a str) of str
  using value = std::vector<std::string>;
  static bool extract(PyObject* object, std::optional<value>& out);
};
struct Node {  // a DataLabNode member
  using value = DataLabNode;
  static bool extract(PyObject* object, std::optional<value>& out);
};
struct CommitContext {  // a PyCommitCompileContext, copied in full
  using value = CommitContextValue;
  static bool extract(PyObject* object, std::optional<value>& out);
};

}  // namespace arg

// Result kinds: `to_python` gives a new reference, or nullptr with a Python
// exception set.
namespace result {

struct Bytes {
  using value = std::string;
  static PyObject* to_python(value&& v);
};
struct Room {  // bytes: a compiled room's encoding, written straight into the object
  using value = kvl::room_encoding::EncodedRoom;
  static PyObject* to_python(value&& v);
};
struct Text {  // must be valid UTF-8
  using value = std::string;
  static PyObject* to_python(value&& v);
};
struct TextList {
  using value = std::vector<std::string>;
  static PyObject* to_python(value&& v);
};
struct KeptText {  // as Text, from a buffer that goes back to the thread once converted
  using value = kvl::room_encoding::KeptText;
  static PyObject* to_python(value&& v);
};
struct Boolean {
  using value = bool;
  static PyObject* to_python(value&& v);
};
struct DataRoomOutput {
  using value = DataRoomCompileOutput;
  static PyObject* to_python(value&& v);
};
struct CommitOutput {
  using value = CommitCompileOutput;
  static PyObject* to_python(value&& v);
};

}  // namespace result

// One Python function.
template <class Result, class... Kinds>
struct Function {
  using Body = typename Result::value (*)(const Stages&, typename Kinds::value...);

  const char* name;
  std::array<const char*, sizeof...(Kinds)> parameters;
  Prefixes prefixes;
  Body body;
};

// Matches the call's arguments to the parameter names; on success `slots`
// holds one borrowed reference per parameter. Raises the TypeError of a
// mismatched call and returns false otherwise.
bool match_arguments(const char* function, std::span<const char* const> parameters, PyObject* const* args,
                     Py_ssize_t nargs, PyObject* kwnames, PyObject** slots);

// Replaces a pending TypeError by "argument '<name>': <message>" with the
// original as its cause; any other pending exception is left as it is.
void prefix_argument_error(const char* parameter);

namespace detail {

template <class Kind>
bool convert_one(const char* parameter, PyObject* object, std::optional<typename Kind::value>& out) {
  if (Kind::extract(object, out)) return true;
  prefix_argument_error(parameter);
  return false;
}

template <class Result, class... Kinds, std::size_t... I>
PyObject* call(const Function<Result, Kinds...>& f, PyObject** slots, std::index_sequence<I...>) {
  std::tuple<std::optional<typename Kinds::value>...> values;
  bool ok = true;
  ((ok = ok && convert_one<Kinds>(f.parameters[I], slots[I], std::get<I>(values))), ...);
  if (!ok) return nullptr;
  Stages stages(f.prefixes);
  return Result::to_python(f.body(stages, std::move(*std::get<I>(values))...));
}

template <const auto& F>
PyObject* trampoline(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  constexpr std::size_t n = F.parameters.size();
  PyObject* slots[n > 0 ? n : 1] = {};
  if (!match_arguments(F.name, F.parameters, args, nargs, kwnames, slots)) return nullptr;
  auto body = [&]() -> PyObject* { return call(F, slots, std::make_index_sequence<n>{}); };
  return run_guarded(F.prefixes, BodyRef(body));
}

}  // namespace detail

// All functions of the module by name; each family source adds its own.
class Registry {
 public:
  template <const auto& F>
  void add() {
    add_method(PyMethodDef{
        F.name,
        reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&detail::trampoline<F>)),
        METH_FASTCALL | METH_KEYWORDS,
        signature_doc(F.name, F.parameters),
    });
  }

  // The record of a function; nullptr if no family added it.
  PyMethodDef* find(std::string_view name);

 private:
  void add_method(PyMethodDef def);
  // "name(a, b)\n--\n\n": the interpreter reads the text signature from it
  // and reports no further documentation.
  const char* signature_doc(const char* name, std::span<const char* const> parameters);
  // Method records must outlive the function objects made from them, i.e.
  // the process; the registry itself is never destroyed.
  std::unordered_map<std::string_view, PyMethodDef*> methods_;
  std::deque<std::string> docs_;
};

// The family sources.
void add_data_science_functions(Registry& registry);
void add_data_lab_functions(Registry& registry);
void add_media_functions(Registry& registry);
void add_ab_media_functions(Registry& registry);

}  // namespace kvl::binding
