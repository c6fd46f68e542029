#define PY_SSIZE_T_CLEAN
#include <Python.h>

static PyModuleDef kvl_module = {PyModuleDef_HEAD_INIT, "_kvl_py", "", -1, nullptr};

PyMODINIT_FUNC PyInit__kvl_py(void) { return PyModule_Create(&kvl_module); }
