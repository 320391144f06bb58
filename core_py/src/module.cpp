// PyInit__tabrix: builds the module `_tabrix` and its submodule `readable` once per process, in
// the order in which their `__all__` lists the names.
#include <cstdint>

#include "binding/function.hpp"
#include "binding/gil.hpp"
#include "binding/ref.hpp"
#include "module_functions.hpp"
#include "native/native.hpp"
#include "structs/book_object.hpp"
#include "structs/cell_object.hpp"
#include "structs/comment_object.hpp"
#include "structs/readable/finder_object.hpp"
#include "structs/readable/functions.hpp"
#include "structs/readable/readable_cell.hpp"
#include "structs/readable/readable_sheet.hpp"
#include "structs/service_object.hpp"
#include "structs/sheet_object.hpp"
#ifdef TABRIX_TESTING
#include "testing/testing.hpp"
#endif

namespace tbx::py {
namespace {

// Published as DEFAULT_ROW_HEIGHT and DEFAULT_COLUMN_WIDTH, the last plain names added to the
// module.
constexpr double kDefaultRowHeight = 20.0;
constexpr double kDefaultColumnWidth = 22.5;

// m_size 0 (no per-module state) rather than -1: the interpreter then calls PyInit__tabrix on
// every import instead of copying a cached dict, so a re-import gets the very same module object
// and a second interpreter meets the refusal below.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_tabrix", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Each entry is made from its signature text; the closing empty entry ends the table, since
// add_functions stops at the first null ml_name.
PyMethodDef module_functions[] = {
    function<"version()", &version_fn,
             "Returns the version of the underlying corvane library.\n\n"
             "Returns\n-------\nversion : str\n  The version of the underlying corvane library.\n">(),
    function<"column_number_to_letter(col)", &column_number_to_letter_fn,
             "Преобразование номера колонки в букву.">(),
    function<"get_letter_coordinate(row, col)", &get_letter_coordinate_fn,
             "Преобразование номера колонки в координату.">(),
    {},
};

// Appends `name` to the module's __all__ (made on first use), then sets the attribute.
bool add(PyObject* module, const char* name, Ref value) {
  // A null value means its maker failed with an exception already set, so callers can pass
  // steal(PyXxx_New(...)) straight in and the failure passes through.
  if (!value) return false;
  PyObject* dict = PyModule_GetDict(module);
  // Borrowed reference: the module's dict keeps the list alive, as it also does for the fresh list
  // once stored.
  PyObject* all = PyDict_GetItemString(dict, "__all__");
  if (!all) {
    Ref fresh = steal(PyList_New(0));
    if (!fresh || PyDict_SetItemString(dict, "__all__", fresh.get()) < 0) return false;
    all = fresh.get();
  }
  // Listing the name before setting the attribute keeps __all__ in the order of the add calls.
  Ref n = steal(PyUnicode_InternFromString(name));
  if (!n || PyList_Append(all, n.get()) < 0) return false;
  return PyObject_SetAttr(module, n.get(), value.get()) == 0;
}

bool add_class(PyObject* module, PyTypeObject* type, const char* name) {
  // Borrowed rather than stolen, because type() hands out a reference the caller does not own;
  // setting the attribute takes the module's own.
  return add(module, name, borrow(reinterpret_cast<PyObject*>(type)));
}

// Adds every function of a null-terminated table.
bool add_functions(PyObject* module, PyMethodDef* defs) {
  // The module's name becomes each function's __module__, so the functions of readable report
  // "readable".
  Ref modname = steal(PyModule_GetNameObject(module));
  if (!modname) return false;
  for (size_t i = 0; defs[i].ml_name; ++i) {
    if (!add(module, defs[i].ml_name, steal(PyCFunction_NewEx(&defs[i], nullptr, modname.get()))))
      return false;
  }
  return true;
}

PyObject* build_readable() {
  Ref m = steal(PyModule_New("readable"));
  if (!m) return nullptr;
  PyObject* r = m.get();
  // A class that could not be made gives a null type, which add reports as failure with that
  // class's RuntimeError still set.
  if (!add_class(r, FinderObject::type(), "Finder") ||
      !add_class(r, ReadableSheetObject::type(), "ReadableSheet") ||
      !add_class(r, ReadableCellObject::type(), "ReadableCell") ||
      !add_functions(r, readable_functions()))
    return nullptr;
  return m.release();
}

PyObject* build_module() {
  Ref m = steal(PyModule_Create(&module_def));
  if (!m) return nullptr;
  PyObject* t = m.get();
  // These calls fix the order of __all__; on any failure the half-built module is released by m.
  if (!add(t, "__version__", steal(PyUnicode_FromString(kVersion))) ||
      !add_class(t, ServiceObject::type(), "Service") ||
      !add_class(t, BookObject::type(), "Book") ||
      !add_class(t, SheetObject::type(), "Sheet") ||
      !add_class(t, CellObject::type(), "Cell") ||
      !add_class(t, CommentObject::type(), "Comment") ||
      !add_functions(t, module_functions) ||
      !add(t, "DEFAULT_ROW_HEIGHT", steal(PyFloat_FromDouble(kDefaultRowHeight))) ||
      !add(t, "DEFAULT_COLUMN_WIDTH", steal(PyFloat_FromDouble(kDefaultColumnWidth))))
    return nullptr;
  // A failed build_readable gives a null Ref, which add reports as failure with the exception
  // kept.
  Ref readable = steal(build_readable());
  if (!add(t, "readable", readable)) return nullptr;

  // Registered in sys.modules so that imports of these dotted names find the objects built here.
  Ref sys = steal(PyImport_ImportModule("sys"));
  if (!sys) return nullptr;
  Ref modules = steal(PyObject_GetAttrString(sys.get(), "modules"));
  if (!modules || PyObject_SetItem(modules.get(), Ref(steal(PyUnicode_FromString("tabrix.readable"))).get(),
                                   readable.get()) < 0)
    return nullptr;
  Ref native = steal(make_native_module());
  if (!native || PyMapping_SetItemString(modules.get(), "tabrix._native", native.get()) < 0)
    return nullptr;
#ifdef TABRIX_TESTING
  Ref hooks = steal(make_testing_module());
  if (!hooks || PyMapping_SetItemString(modules.get(), "tabrix._testing", hooks.get()) < 0)
    return nullptr;
#endif
  return m.release();
}

// Process-wide state used only by PyInit__tabrix; -1 means no interpreter has imported the module
// yet.
int64_t first_interpreter = -1;
PyObject* built_module = nullptr;

}  // namespace
}  // namespace tbx::py

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__tabrix() {
  using namespace tbx::py;
  const int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (first_interpreter < 0) first_interpreter = id;
  // The one built module is shared by every import, so any interpreter other than the first is
  // refused.
  if (id != first_interpreter) {
    PyErr_SetString(PyExc_ImportError,
                    "_tabrix does not support sub-interpreters: it can be imported only in the "
                    "interpreter that first imported it in this process");
    return nullptr;
  }
  // Built once; a failed build leaves built_module null, so a later import tries again, and
  // Py_XNewRef passes the null and its exception on.
  if (!built_module) {
    park_threads_ended_at_exit();
    built_module = build_module();
  }
  // Each import gets a new reference to the same object, while built_module keeps its own for the
  // rest of the process.
  return Py_XNewRef(built_module);
}
