#pragma once
// tabrix._native.read_xlsx: the native part of tabrix.xlsx.read.
#include "binding/python.hpp"

namespace tbx::py {

extern PyMethodDef xlsx_read_functions[];

}  // namespace tbx::py
