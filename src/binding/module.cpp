// Start-up of the extension module: the module object, its four classes and
// 37 functions in their fixed order (also the order of `__all__`), and the
// rule that the module is initialised at most once per process.
#include <array>
#include <new>
#include <string_view>

#include "classes.hpp"
#include "functions.hpp"
#include "python.hpp"
#include "texts.hpp"

namespace kvl::binding {
namespace {

// No per-module state and no method table: everything is added by the
// initialiser. (A state size of 0 rather than -1 makes the interpreter call
// the initialiser again on a re-import, which then refuses.)
PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT, texts::kModuleName, "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// The module, once initialised; never cleared.
PyObject* g_module = nullptr;

constexpr int kApiVersion = 1013;

using TypeGetter = PyTypeObject* (*)();
struct ClassEntry {
  const char* name;
  TypeGetter type;
};
constexpr std::array<ClassEntry, 4> kClasses = {{
    {"PyCommitCompileContext", commit_context_type},
    {"DataScienceCommitCompileOutput", commit_output_type},
    {"DataScienceDataRoomCompileOutput", data_room_output_type},
    {"DataLabNode", data_lab_node_type},
}};

constexpr std::array<const char*, 37> kFunctionOrder = {
    "compile_data_science_commit",
    "compile_data_science_data_room",
    "upgrade_data_science_data_room_to_latest",
    "verify_configuration_commit",
    "verify_data_room",
    "compile_data_lab_serialized",
    "get_data_lab_node_id",
    "create_data_lab_serialized",
    "get_data_lab_features_serialized",
    "is_data_lab_compatible_with_lookalike_media_vud_serialized",
    "compile_lookalike_media_data_room_serialized",
    "create_lookalike_media_data_room_serialized",
    "get_lookalike_media_data_room_features_serialized",
    "update_data_lab_enclave_specifications_serialized",
    "get_lookalike_media_data_room_consumed_datasets_serialized",
    "get_lookalike_media_node_names_from_data_lab_data_type",
    "compile_lookalike_media_request_serialized",
    "decompile_lookalike_media_response_serialized",
    "compile_media_insights_vud_serialized",
    "create_media_insights_vud_serialized",
    "is_data_lab_compatible_with_media_insights_vud_serialized",
    "get_media_insights_vud_features_serialized",
    "compile_media_insights_request_serialized",
    "decompile_media_insights_response_serialized",
    "upgrade_media_insights_vud_to_latest",
    "get_media_insights_data_room_requirements_serialized",
    "compile_ab_media_vud_serialized",
    "create_ab_media_vud_serialized",
    "is_data_lab_compatible_with_ab_media_vud_serialized",
    "get_ab_media_vud_features_serialized",
    "compile_ab_media_request_serialized",
    "decompile_ab_media_response_serialized",
    "upgrade_ab_media_vud_to_latest",
    "get_ab_media_data_room_requirements_serialized",
    "get_parameter_payloads",
    "does_audience_depend_on_lookalike_audience",
    "get_audience_dependencies",
};

// Every function record, built once per process.
Registry* registry() {
  static Registry* r = [] {
    auto* made = new Registry();
    add_data_science_functions(*made);
    add_data_lab_functions(*made);
    add_media_functions(*made);
    add_ab_media_functions(*made);
    return made;
  }();
  return r;
}

// Sets the attribute and appends its name to __all__; steals `value`.
bool add_named(PyObject* module, PyObject* all, const char* name, PyObject* value) {
  if (!value) return false;
  int rc = PyModule_AddObjectRef(module, name, value);
  Py_DECREF(value);
  if (rc != 0) return false;
  PyObject* text = PyUnicode_FromString(name);
  if (!text) return false;
  rc = PyList_Append(all, text);
  Py_DECREF(text);
  return rc == 0;
}

bool populate(PyObject* module) {
  if (!create_defect_type()) return false;
  PyObject* all = PyList_New(0);
  if (!all) return false;
  int rc = PyModule_AddObjectRef(module, "__all__", all);
  Py_DECREF(all);  // the module holds it now
  if (rc != 0) return false;

  for (const auto& entry : kClasses) {
    PyTypeObject* type = entry.type();
    if (!type) return false;
    Py_INCREF(type);
    if (!add_named(module, all, entry.name, reinterpret_cast<PyObject*>(type))) return false;
  }

  PyObject* module_name = PyModule_GetNameObject(module);
  if (!module_name) return false;
  Registry* functions = registry();
  bool ok = true;
  for (const char* name : kFunctionOrder) {
    PyMethodDef* def = functions->find(name);
    if (!def) {
      PyErr_Format(PyExc_SystemError, "function %s has no body", name);
      ok = false;
      break;
    }
    if (!add_named(module, all, name, PyCFunction_NewEx(def, module, module_name))) {
      ok = false;
      break;
    }
  }
  Py_DECREF(module_name);
  return ok;
}

PyObject* initialise() {
  if (g_module) {
    PyErr_SetString(PyExc_ImportError, texts::kInitialisedTwice);
    return nullptr;
  }
  PyObject* module = PyModule_Create2(&g_module_def, kApiVersion);
  if (!module) return nullptr;
  bool ok = false;
  try {
    ok = populate(module);
  } catch (const std::bad_alloc&) {
    out_of_memory();
  } catch (const std::exception& e) {
    raise_defect(e.what());
  }
  if (!ok) {
    Py_DECREF(module);
    return nullptr;
  }
  g_module = module;
  Py_INCREF(module);
  return module;
}

}  // namespace
}  // namespace kvl::binding

PyMODINIT_FUNC PyInit__kvl_py(void) { return kvl::binding::initialise(); }
