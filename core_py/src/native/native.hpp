#pragma once
// The private module "tabrix._native": native parts of the package's pure-Python functions
// (the .xlsx writer and reader, bulk rows and frames). It is reachable through sys.modules and
// from no public name; `_tabrix.__all__` does not list it. Each area keeps its functions in its
// own file, as a null-terminated table listed in native.cpp.
#include "binding/python.hpp"

namespace tbx::py {

// Builds the module; null with an exception on failure.
PyObject* make_native_module();

}  // namespace tbx::py
