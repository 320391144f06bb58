#pragma once
// Copying a worksheet object that Python code has loaded into a snapshot sheet, read by duck
// typing: `name`, `sheet_state`, `merge_cells` and `cells` (row, column, value, formula,
// data_type per cell). The snapshot keeps no reference to any Python object: every text is
// copied into the snapshot before any further Python code can run.
#include "binding/python.hpp"
#include "structs/sheet.hpp"

namespace tbx::py {

// A complete snapshot, or null with PanicException set (naming the field that failed); nothing
// partial is kept. `index` is the sheet's position in its list, for the message. Runs on the
// calling thread, which holds the interpreter lock throughout.
SheetHandle build_snapshot(PyObject* source, size_t index) noexcept;

// Whether cells are read through the interpreter's internals where that is known to give what
// the public lookups give (on by default where the interpreter's version allows it). For the
// differential tests and the benchmark, which compare both paths.
bool snapshot_fast_reads() noexcept;
void set_snapshot_fast_reads(bool on) noexcept;

}  // namespace tbx::py
