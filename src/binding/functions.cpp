// The generic parts of the calling pattern: argument matching, the argument
// and result kinds, and the registry of method records.
#include "functions.hpp"

#include <cstdint>
#include <cstring>
#include <string>

#include "texts.hpp"

namespace kvl::binding {
namespace {

// "'<qualified type name>' object cannot be converted to '<target>'"
void refuse(PyObject* object, const char* target) {
  PyObject* name = PyType_GetQualName(Py_TYPE(object));
  if (!name) return;
  PyErr_Format(PyExc_TypeError, "'%U' object cannot be converted to '%s'", name, target);
  Py_DECREF(name);
}

bool utf8_of(PyObject* object, std::string& out) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(object, &size);  // lone surrogates: UnicodeEncodeError
  if (!data) return false;
  out.assign(data, static_cast<std::size_t>(size));
  return true;
}

bool text_into(PyObject* object, std::string& out) {
  if (!PyUnicode_Check(object)) {
    refuse(object, texts::kTextTarget);
    return false;
  }
  return utf8_of(object, out);
}

// The sequence protocol, as every list-like argument takes it: a str is
// refused by name, a non-sequence by type; items are visited in iteration
// order and each is handed to `item` until one fails.
template <class Item>
bool for_each_item(PyObject* object, Item&& item) {
  if (PyUnicode_Check(object)) {
    PyErr_SetString(PyExc_TypeError, texts::kStrIsNoSequence);
    return false;
  }
  if (!PySequence_Check(object)) {
    refuse(object, texts::kSequenceTarget);
    return false;
  }
  PyObject* iterator = PyObject_GetIter(object);
  if (!iterator) return false;
  bool ok = true;
  while (PyObject* element = PyIter_Next(iterator)) {
    ok = item(element);
    Py_DECREF(element);
    if (!ok) break;
  }
  Py_DECREF(iterator);
  return ok && !PyErr_Occurred();
}

// The number of items, for reserving, where the container knows it for sure
// (a user-defined __len__ may claim anything).
std::size_t known_size(PyObject* object) {
  if (PyList_Check(object)) return static_cast<std::size_t>(PyList_GET_SIZE(object));
  if (PyTuple_Check(object)) return static_cast<std::size_t>(PyTuple_GET_SIZE(object));
  return 0;
}

bool byte_of(PyObject* element, std::string& out) {
  long value = PyLong_AsLong(element);  // integer protocol (__index__)
  if (value == -1 && PyErr_Occurred()) return false;
  if (value < 0 || value > 255) {
    PyErr_SetString(PyExc_OverflowError, texts::kByteOutOfRange);
    return false;
  }
  out.push_back(static_cast<char>(value));
  return true;
}

bool byte_sequence_into(PyObject* object, std::string& out) {
  // bytes and bytearray hold their items as bytes already: same value, one copy.
  if (PyBytes_Check(object)) {
    out.assign(PyBytes_AS_STRING(object), static_cast<std::size_t>(PyBytes_GET_SIZE(object)));
    return true;
  }
  if (PyByteArray_Check(object)) {
    out.assign(PyByteArray_AS_STRING(object), static_cast<std::size_t>(PyByteArray_GET_SIZE(object)));
    return true;
  }
  out.reserve(known_size(object));
  return for_each_item(object, [&](PyObject* element) { return byte_of(element, out); });
}

void append_quoted(std::string& out, const char* name) {
  out += '\'';
  out += name;
  out += '\'';
}

// 'a' / 'a' and 'b' / 'a', 'b', and 'c'
std::string quoted_list(const std::vector<const char*>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      if (names.size() == 2) {
        out += " and ";
      } else {
        out += i + 1 == names.size() ? ", and " : ", ";
      }
    }
    append_quoted(out, names[i]);
  }
  return out;
}

}  // namespace

namespace arg {

bool Text::extract(PyObject* object, std::optional<value>& out) { return text_into(object, out.emplace()); }

bool TextView::extract(PyObject* object, std::optional<value>& out) {
  if (!PyUnicode_Check(object)) {
    refuse(object, texts::kTextTarget);
    return false;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(object, &size);  // lone surrogates: UnicodeEncodeError
  if (!data) return false;
  out.emplace(data, static_cast<std::size_t>(size));
  return true;
}

bool BytesObject::extract(PyObject* object, std::optional<value>& out) {
  if (!PyBytes_Check(object)) {
    refuse(object, texts::kBytesTarget);
    return false;
  }
  out.emplace(PyBytes_AS_STRING(object), static_cast<std::size_t>(PyBytes_GET_SIZE(object)));
  return true;
}

bool ByteSequence::extract(PyObject* object, std::optional<value>& out) {
  return byte_sequence_into(object, out.emplace());
}

bool ByteSequenceView::extract(PyObject* object, std::optional<value>& out) {
  auto& v = out.emplace();
  if (PyBytes_Check(object)) {
    v.bytes = std::string_view(PyBytes_AS_STRING(object), static_cast<std::size_t>(PyBytes_GET_SIZE(object)));
    v.in_place = true;
    return true;
  }
  return byte_sequence_into(object, v.copy);
}

bool ByteSequenceList::extract(PyObject* object, std::optional<value>& out) {
  auto& items = out.emplace();
  return for_each_item(object, [&](PyObject* element) { return byte_sequence_into(element, items.emplace_back()); });
}

bool TextList::extract(PyObject* object, std::optional<value>& out) {
  auto& items = out.emplace();
  return for_each_item(object, [&](PyObject* element) { return text_into(element, items.emplace_back()); });
}

bool Node::extract(PyObject* object, std::optional<value>& out) {
  PyTypeObject* type = data_lab_node_type();
  if (!type) return false;
  if (!PyObject_TypeCheck(object, type)) {
    refuse(object, texts::kDataLabNodeTarget);
    return false;
  }
  out.emplace(data_lab_node_of(object));
  return true;
}

bool CommitContext::extract(PyObject* object, std::optional<value>& out) {
  PyTypeObject* type = commit_context_type();
  if (!type) return false;
  if (!PyObject_TypeCheck(object, type)) {
    refuse(object, texts::kCommitContextTarget);
    return false;
  }
  out.emplace(commit_context_of(object));  // a full copy; the object keeps its own
  return true;
}

}  // namespace arg

namespace result {

PyObject* Bytes::to_python(value&& v) { return PyBytes_FromStringAndSize(v.data(), static_cast<Py_ssize_t>(v.size())); }

PyObject* Room::to_python(value&& v) { return bytes_of(v); }

namespace {

// Copies an ASCII text into `out`, 32 bytes at a time; false, with `out`
// partly written, at the first byte above 0x7F.
bool copy_ascii(char* out, std::string_view v) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const char* in = v.data();
  std::size_t i = 0;
  for (; i + 32 <= v.size(); i += 32) {
    std::uint64_t w[4];
    std::memcpy(w, in + i, 32);
    if ((w[0] | w[1] | w[2] | w[3]) & kHigh) return false;
    std::memcpy(out + i, w, 32);
  }
  for (; i < v.size(); ++i) {
    if (static_cast<unsigned char>(in[i]) > 0x7F) return false;
    out[i] = in[i];
  }
  return true;
}

PyObject* text_object(std::string_view v) {
  // A text this large gets a mapping of its own from the allocator, whose
  // pages would each fault on first write: an ASCII text (the usual case)
  // is written into a str whose pages are made present first.
  if (v.size() >= kvl::room_encoding::kOwnMapping) {
    PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(v.size()), 127);
    if (!text) return nullptr;
    char* data = static_cast<char*>(PyUnicode_DATA(text));
    kvl::room_encoding::populate_fresh_block(data, v.size());
    if (copy_ascii(data, v)) return text;
    Py_DECREF(text);
  }
  PyObject* text = PyUnicode_DecodeUTF8(v.data(), static_cast<Py_ssize_t>(v.size()), nullptr);
  if (!text) {
    PyErr_Clear();
    throw kvl::error::Defect("a result text is not valid UTF-8");
  }
  return text;
}

}  // namespace

PyObject* Text::to_python(value&& v) { return text_object(v); }

PyObject* KeptText::to_python(value&& v) { return text_object(v.str()); }

PyObject* TextList::to_python(value&& v) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(v.size()));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < v.size(); ++i) {
    PyObject* item;
    try {
      item = Text::to_python(std::move(v[i]));
    } catch (...) {
      Py_DECREF(list);
      throw;
    }
    if (!item) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
  }
  return list;
}

PyObject* Boolean::to_python(value&& v) { return PyBool_FromLong(v ? 1 : 0); }

PyObject* DataRoomOutput::to_python(value&& v) { return new_data_room_output(std::move(v)); }

PyObject* CommitOutput::to_python(value&& v) { return new_commit_output(std::move(v)); }

}  // namespace result

bool match_arguments(const char* function, std::span<const char* const> parameters, PyObject* const* args,
                     Py_ssize_t nargs, PyObject* kwnames, PyObject** slots) {
  const auto n = static_cast<Py_ssize_t>(parameters.size());
  if (nargs > n) {
    PyErr_Format(PyExc_TypeError, "%s() takes %zd positional arguments but %zd %s given", function, n, nargs,
                 nargs == 1 ? "was" : "were");
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = args[i];

  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  std::vector<Py_ssize_t> positions(static_cast<std::size_t>(nkw), -1);
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    for (Py_ssize_t p = 0; p < n; ++p) {
      if (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, parameters[static_cast<std::size_t>(p)]) == 0) {
        positions[static_cast<std::size_t>(k)] = p;
        break;
      }
    }
    if (positions[static_cast<std::size_t>(k)] < 0) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", function, key);
      return false;
    }
  }
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    Py_ssize_t p = positions[static_cast<std::size_t>(k)];
    if (slots[p]) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", function,
                   parameters[static_cast<std::size_t>(p)]);
      return false;
    }
    slots[p] = args[nargs + k];
  }

  std::vector<const char*> missing;
  for (Py_ssize_t p = 0; p < n; ++p) {
    if (!slots[p]) missing.push_back(parameters[static_cast<std::size_t>(p)]);
  }
  if (!missing.empty()) {
    std::string names = quoted_list(missing);
    PyErr_Format(PyExc_TypeError, "%s() missing %zd required positional argument%s: %s", function,
                 static_cast<Py_ssize_t>(missing.size()), missing.size() == 1 ? "" : "s", names.c_str());
    return false;
  }
  return true;
}

void prefix_argument_error(const char* parameter) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (type != PyExc_TypeError) {  // a subclass of TypeError is raised unchanged
    PyErr_Restore(type, value, traceback);
    return;
  }
  if (traceback) PyException_SetTraceback(value, traceback);
  PyObject* text = PyObject_Str(value);
  PyObject* message = text ? PyUnicode_FromFormat("argument '%s': %U", parameter, text) : nullptr;
  PyObject* wrapped = message ? PyObject_CallOneArg(PyExc_TypeError, message) : nullptr;
  Py_XDECREF(message);
  Py_XDECREF(text);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  if (!wrapped) {
    Py_XDECREF(value);
    return;
  }
  PyException_SetCause(wrapped, value);  // takes the reference to value
  PyErr_SetObject(PyExc_TypeError, wrapped);
  Py_DECREF(wrapped);
}

const char* Registry::signature_doc(const char* name, std::span<const char* const> parameters) {
  std::string doc = name;
  doc += '(';
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (i > 0) doc += ", ";
    doc += parameters[i];
  }
  doc += ")\n--\n\n";
  return docs_.emplace_back(std::move(doc)).c_str();
}

void Registry::add_method(PyMethodDef def) {
  auto* record = new PyMethodDef(def);
  if (!methods_.emplace(record->ml_name, record).second) {
    throw kvl::error::Defect(std::string("function registered twice: ") + record->ml_name);
  }
}

PyMethodDef* Registry::find(std::string_view name) {
  auto it = methods_.find(name);
  return it == methods_.end() ? nullptr : it->second;
}

}  // namespace kvl::binding
