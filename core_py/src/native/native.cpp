/*
 * Builds the private module from the per-area function tables, adding each table in turn and
 * giving up with the exception set at the first that fails.
 */
#include "native/native.hpp"

#include "binding/ref.hpp"
#include "native/bulk.hpp"
#include "native/xlsx_write.hpp"
#include "native/xlsx_read.hpp"

namespace tbx::py {
namespace {

PyMethodDef no_functions[] = {{}};

}  // namespace

PyObject* make_native_module() {
  Ref m = steal(PyModule_New("tabrix._native"));
  if (!m) return nullptr;
  for (PyMethodDef* table : {no_functions, xlsx_write_functions(), bulk_functions(), xlsx_read_functions}) {
    if (PyModule_AddFunctions(m.get(), table) < 0) return nullptr;
  }
  return m.release();
}

}  // namespace tbx::py
