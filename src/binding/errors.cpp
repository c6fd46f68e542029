#include "errors.hpp"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "texts.hpp"

namespace kvl::binding {
namespace {

PyObject* g_defect_type = nullptr;

// Error texts come from the core as UTF-8; an invalid sequence must not turn
// the intended exception into a decoding error.
PyObject* message_object(const std::string& message) {
  return PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
}

void raise_with(PyObject* type, const std::string& message) {
  PyObject* text = message_object(message);
  if (!text) return;  // the decoding error stands
  PyErr_SetObject(type, text);
  Py_DECREF(text);
}

}  // namespace

void raise_os_error(const std::string& message) { raise_with(PyExc_OSError, message); }

void raise_defect(const std::string& message) {
  raise_with(g_defect_type ? g_defect_type : PyExc_BaseException,
             message.empty() ? std::string(texts::kDefectWithoutText) : message);
}

void out_of_memory() {
  std::fputs(texts::kOutOfMemory, stderr);
  std::fflush(stderr);
  std::abort();
}

bool create_defect_type() {
  if (g_defect_type) return true;
  g_defect_type = PyErr_NewException(texts::kDefectClass, PyExc_BaseException, nullptr);
  return g_defect_type != nullptr;
}

PyObject* run_guarded(const Prefixes& prefixes, BodyRef body) {
  try {
    return body();
  } catch (const CompilerPyError& e) {
    raise_os_error(e.message());
  } catch (const kvl::error::CompileError& e) {
    if (prefixes.fails) {
      raise_os_error(prefixes.fails + e.display());
    } else {
      raise_defect("an operation that cannot fail reported: " + e.display());
    }
  } catch (const kvl::error::VerificationError& e) {
    if (prefixes.fails) {
      raise_os_error(prefixes.fails + e.display());
    } else {
      raise_defect("an operation that cannot fail reported: " + e.display());
    }
  } catch (const kvl::error::Defect& e) {
    raise_defect(e.message());
  } catch (const std::bad_alloc&) {
    out_of_memory();
  } catch (const std::exception& e) {
    raise_defect(e.what());
  } catch (...) {
    raise_defect(texts::kUnknownFailure);
  }
  return nullptr;
}

}  // namespace kvl::binding
