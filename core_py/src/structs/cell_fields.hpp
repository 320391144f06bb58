#pragma once
// The read-only cell attributes that Cell and ReadableCell share.
#include "binding/convert.hpp"
#include "structs/cell.hpp"

namespace tbx::py::cell_fields {

inline PyObject* row(const Cell& c) { return to_py(c.row()); }
inline PyObject* column(const Cell& c) { return to_py(c.column()); }
inline PyObject* letter(const Cell& c) {
  char buf[kMaxLetterCoordinate];
  const size_t n = format_letter_coordinate(c.row(), c.column(), buf);
  return ascii_to_py({buf, n});
}
inline PyObject* value(const Cell& c) {
  char buf[kMaxNumberText];
  return to_py(c.display(buf));
}
inline PyObject* data_type(const Cell& c) { return to_py(c.data_type_text()); }
inline PyObject* optional_text(const Cell& c, const std::string* (Cell::*field)() const) {
  const std::string* s = (c.*field)();
  if (!s) Py_RETURN_NONE;
  return to_py(std::string_view(*s));
}
inline PyObject* is_formula(const Cell& c) { return to_py(c.is_formula()); }
inline PyObject* kind_is(const Cell& c, Kind k) { return to_py(c.kind() == k); }
// "Cell, Coords: Coordinate { row: 3, column: 2 }" (with the class name given).
PyObject* repr(const Cell& c, const char* class_name);

}  // namespace tbx::py::cell_fields
