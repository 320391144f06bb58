#pragma once
// tabrix._native.write_rows and write_frame: rows of Python values and Arrow streams into a sheet.
#include "binding/python.hpp"

namespace tbx::py {

// The null-terminated table of the bulk functions.
PyMethodDef* bulk_functions() noexcept;

}  // namespace tbx::py
