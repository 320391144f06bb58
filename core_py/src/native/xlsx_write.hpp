#pragma once
// tabrix._native.xlsx_write: the native part of tabrix.xlsx.write.
#include "binding/python.hpp"

namespace tbx::py {

PyMethodDef* xlsx_write_functions();

}  // namespace tbx::py
