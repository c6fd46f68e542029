// The module's classes as static type objects: immutable, not subclassable,
// without instance dictionary or weak references, and without a constructor
// reachable from Python. Instances are made only by this file's factories.
#include "classes.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "errors.hpp"
#include "texts.hpp"

namespace kvl::binding {

// The object is fresh memory on every read: a large one has its pages made
// present before it is written (no huge pages: see populate_fresh_block).
PyObject* bytes_of(const kvl::room_encoding::EncodedRoom& encoded) {
  PyObject* bytes = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(encoded.size()));
  if (!bytes) return nullptr;
  kvl::room_encoding::populate_fresh_block(PyBytes_AS_STRING(bytes), encoded.size());
  encoded.write_to(PyBytes_AS_STRING(bytes));
  return bytes;
}

char* LentBytes::resize(std::size_t capacity, std::size_t /*keep: a bytes object keeps its contents*/) {
  const auto size = static_cast<Py_ssize_t>(std::max<std::size_t>(capacity, 1));  // never the shared empty object
  if (bytes_ == nullptr) {
    bytes_ = PyBytes_FromStringAndSize(nullptr, size);
    if (bytes_ != nullptr && populate_) kvl::room_encoding::populate_fresh_block(PyBytes_AS_STRING(bytes_), capacity);
  } else if (_PyBytes_Resize(&bytes_, size) != 0) {
    bytes_ = nullptr;  // released by the failed resize
  }
  if (bytes_ == nullptr) {
    PyErr_Clear();
    throw std::bad_alloc();
  }
  return PyBytes_AS_STRING(bytes_);
}

PyObject* LentBytes::take(kvl::room_encoding::EncodedRoom&& room) {
  if (!room.entries_lent() || bytes_ == nullptr) return bytes_of(room);
  const auto size = static_cast<Py_ssize_t>(room.write_in_place());
  if (size != PyBytes_GET_SIZE(bytes_) && _PyBytes_Resize(&bytes_, size) != 0) {
    bytes_ = nullptr;
    return nullptr;
  }
  return std::exchange(bytes_, nullptr);
}

namespace {

using kvl::binding::bytes_of;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
PyTypeObject g_commit_context_type = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject g_commit_output_type = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject g_data_room_output_type = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject g_data_lab_node_type = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyNumberMethods g_data_lab_node_number = {};
#pragma GCC diagnostic pop

// An instance that owns one C++ value through a pointer (nullptr only while
// the instance is being built).
template <class T>
struct Boxed {
  PyObject ob_base;
  T* value;
};

struct NodeInstance {
  PyObject ob_base;
  int value;
};

std::string_view short_name(const PyTypeObject* type) {
  std::string_view name = type->tp_name;
  auto dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*) {
  std::string message = "No constructor defined for ";
  message += short_name(type);
  PyErr_SetString(PyExc_TypeError, message.c_str());
  return nullptr;
}

template <class T>
void boxed_dealloc(PyObject* self) {
  delete reinterpret_cast<Boxed<T>*>(self)->value;
  Py_TYPE(self)->tp_free(self);
}

void node_dealloc(PyObject* self) { Py_TYPE(self)->tp_free(self); }

template <class T>
const T& payload(PyObject* self) {
  return *reinterpret_cast<Boxed<T>*>(self)->value;
}

template <class T>
PyObject* new_boxed(PyTypeObject* type, T value) {
  if (!type) return nullptr;
  auto owned = std::make_unique<T>(std::move(value));
  auto* object = reinterpret_cast<Boxed<T>*>(type->tp_alloc(type, 0));
  if (!object) return nullptr;
  object->value = owned.release();
  return &object->ob_base;
}

// Attribute reads build a new Python object every time. They run outside any
// function body's guard, so they end the process themselves on exhausted
// memory instead of letting a C++ exception cross the interpreter.
template <class F>
PyObject* fresh(F&& make) {
  try {
    return make();
  } catch (const std::bad_alloc&) {
    out_of_memory();
  }
}

// A large result has its pages made present before it is written.
PyObject* bytes_of(std::string_view s) {
  PyObject* bytes = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(s.size()));
  if (!bytes) return nullptr;
  kvl::room_encoding::populate_fresh_block(PyBytes_AS_STRING(bytes), s.size());
  std::memcpy(PyBytes_AS_STRING(bytes), s.data(), s.size());
  return bytes;
}

PyObject* bytes_list_of(const std::vector<std::string>& items) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(items.size()));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* item = bytes_of(items[i]);
    if (!item) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
  }
  return list;
}


// The output keeps the one bytes object its compile wrote and hands it out
// while no one else holds it; a read while an earlier read's object lives
// gets a copy, so that two objects read are never the same.
PyObject* room_data_room(PyObject* self, void*) {
  PyObject* kept = payload<DataRoomCompileOutput>(self).data_room.get();
  if (Py_REFCNT(kept) == 1) return Py_NewRef(kept);
  return bytes_of(std::string_view(PyBytes_AS_STRING(kept), static_cast<std::size_t>(PyBytes_GET_SIZE(kept))));
}
PyObject* room_commits(PyObject* self, void*) { return bytes_list_of(payload<DataRoomCompileOutput>(self).commits); }
PyObject* room_high_level(PyObject* self, void*) { return bytes_of(payload<DataRoomCompileOutput>(self).high_level.str()); }
PyObject* room_context(PyObject* self, void*) {
  return fresh([&] { return new_commit_context(payload<DataRoomCompileOutput>(self).commit_context); });
}
PyObject* commit_commit(PyObject* self, void*) { return bytes_of(payload<CommitCompileOutput>(self).commit); }
PyObject* commit_high_level(PyObject* self, void*) { return bytes_of(payload<CommitCompileOutput>(self).high_level); }
PyObject* commit_context(PyObject* self, void*) {
  return fresh([&] { return new_commit_context(payload<CommitCompileOutput>(self).commit_context); });
}

PyGetSetDef g_room_attributes[] = {
    {"data_room", room_data_room, nullptr, nullptr, nullptr},
    {"commits", room_commits, nullptr, nullptr, nullptr},
    {"high_level", room_high_level, nullptr, nullptr, nullptr},
    {"commit_context", room_context, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef g_commit_attributes[] = {
    {"commit", commit_commit, nullptr, nullptr, nullptr},
    {"high_level", commit_high_level, nullptr, nullptr, nullptr},
    {"commit_context", commit_context, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The members of DataLabNode, by value (index value - 1).
struct NodeMember {
  const char* name;
  const char* repr;
};
constexpr std::array<NodeMember, 5> kNodeMembers = {{
    {"Users", "DataLabNode.Users"},
    {"Segments", "DataLabNode.Segments"},
    {"Demographics", "DataLabNode.Demographics"},
    {"Embeddings", "DataLabNode.Embeddings"},
    {"Statistics", "DataLabNode.Statistics"},
}};

int node_value(PyObject* self) { return reinterpret_cast<NodeInstance*>(self)->value; }

PyObject* node_repr(PyObject* self) { return PyUnicode_FromString(kNodeMembers[node_value(self) - 1].repr); }

PyObject* node_int(PyObject* self) { return PyLong_FromLong(node_value(self)); }

// Equality against another member or anything with an integer value; every
// other comparison is left to Python (so ordering raises TypeError and a text
// or a float falls back to identity).
PyObject* node_richcompare(PyObject* self, PyObject* other, int op) {
  if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
  long long theirs = 0;
  if (PyObject_TypeCheck(other, &g_data_lab_node_type)) {
    theirs = node_value(other);
  } else {
    PyObject* index = PyNumber_Index(other);
    if (!index) {
      PyErr_Clear();
      Py_RETURN_NOTIMPLEMENTED;
    }
    int overflow = 0;
    theirs = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    if (overflow != 0 || (theirs == -1 && PyErr_Occurred())) {
      PyErr_Clear();
      Py_RETURN_NOTIMPLEMENTED;
    }
  }
  bool equal = theirs == node_value(self);
  return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

void base_setup(PyTypeObject& type, const char* name, Py_ssize_t size, destructor dealloc) {
  type.tp_name = name;
  type.tp_basicsize = size;
  type.tp_itemsize = 0;
  type.tp_flags = Py_TPFLAGS_DEFAULT;  // no BASETYPE: not subclassable
  type.tp_new = no_constructor;
  type.tp_dealloc = dealloc;
  type.tp_doc = nullptr;
}

bool add_node_members(PyTypeObject& type) {
  for (std::size_t i = 0; i < kNodeMembers.size(); ++i) {
    auto* member = reinterpret_cast<NodeInstance*>(type.tp_alloc(&type, 0));
    if (!member) return false;
    member->value = static_cast<int>(i + 1);
    int rc = PyDict_SetItemString(type.tp_dict, kNodeMembers[i].name, &member->ob_base);
    Py_DECREF(&member->ob_base);
    if (rc != 0) return false;
  }
  PyType_Modified(&type);
  return true;
}

// Readies a type once per process; a failed attempt may be repeated.
template <class Setup>
PyTypeObject* ready_once(PyTypeObject& type, bool& done, Setup&& setup) {
  if (done) return &type;
  setup(type);
  if (PyType_Ready(&type) != 0) return nullptr;
  done = true;
  return &type;
}

}  // namespace

PyTypeObject* commit_context_type() {
  static bool done = false;
  return ready_once(g_commit_context_type, done, [](PyTypeObject& t) {
    base_setup(t, "velmora_vud_compiler._kvl_py.PyCommitCompileContext", sizeof(Boxed<CommitContextValue>),
               boxed_dealloc<CommitContextValue>);
  });
}

PyTypeObject* commit_output_type() {
  static bool done = false;
  return ready_once(g_commit_output_type, done, [](PyTypeObject& t) {
    base_setup(t, "velmora_vud_compiler._kvl_py.DataScienceCommitCompileOutput", sizeof(Boxed<CommitCompileOutput>),
               boxed_dealloc<CommitCompileOutput>);
    t.tp_getset = g_commit_attributes;
  });
}

PyTypeObject* data_room_output_type() {
  static bool done = false;
  return ready_once(g_data_room_output_type, done, [](PyTypeObject& t) {
    base_setup(t, "velmora_vud_compiler._kvl_py.DataScienceDataRoomCompileOutput",
               sizeof(Boxed<DataRoomCompileOutput>), boxed_dealloc<DataRoomCompileOutput>);
    t.tp_getset = g_room_attributes;
  });
}

PyTypeObject* data_lab_node_type() {
  static bool done = false;
  static bool members_added = false;
  PyTypeObject* type = ready_once(g_data_lab_node_type, done, [](PyTypeObject& t) {
    base_setup(t, "velmora_vud_compiler._kvl_py.DataLabNode", sizeof(NodeInstance), node_dealloc);
    g_data_lab_node_number.nb_int = node_int;
    t.tp_as_number = &g_data_lab_node_number;
    t.tp_repr = node_repr;
    t.tp_richcompare = node_richcompare;
    t.tp_hash = PyObject_HashNotImplemented;  // equality without hashing: unhashable
  });
  if (!type) return nullptr;
  if (!members_added) {
    if (!add_node_members(*type)) return nullptr;
    members_added = true;
  }
  return type;
}

PyObject* new_commit_context(CommitContextValue value) { return new_boxed(commit_context_type(), std::move(value)); }

PyObject* new_commit_output(CommitCompileOutput value) { return new_boxed(commit_output_type(), std::move(value)); }

PyObject* new_data_room_output(DataRoomCompileOutput value) {
  return new_boxed(data_room_output_type(), std::move(value));
}

const CommitContextValue& commit_context_of(PyObject* object) { return payload<CommitContextValue>(object); }

DataLabNode data_lab_node_of(PyObject* object) { return static_cast<DataLabNode>(node_value(object)); }

}  // namespace kvl::binding
