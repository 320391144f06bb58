#pragma once
// The module-level functions of `readable`: create_finder, then the searches over any sequence
// of ReadableCell objects, whose engine work runs without the interpreter lock.
#include "binding/python.hpp"

namespace tbx::py {

// The functions, in registration order, null-terminated.
PyMethodDef* readable_functions();

}  // namespace tbx::py
