/*
 * Turns Python tuples that describe a workbook into sheet plans for the native xlsx writer, checks
 * every cell, then asks a Python callable for a file descriptor and streams the archive into it.
 * xlsx_write reads the style-id dict into a StyleTable and turns each sheet tuple into a SheetPlan
 * through load_sheet. The plan's cells come either from a sheet object's sorted cells, which are
 * kept in a HeldSheet for the whole call, or from prepared-cell tuples. The first cell error the
 * writer's check reports becomes a ValueError naming the sheet and cell, and the opener is called
 * only once the check passes. sheet_layout renders one sheet's JSON layout without its cells as a
 * str.
 */
#include "native/xlsx_write.hpp"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <mutex>
#include <vector>

#include "binding/function.hpp"
#include "json/document.hpp"
#include "structs/sheet_object.hpp"
#include "utils/coords.hpp"
#include "xlsx/workbook.hpp"

namespace tbx::py {
namespace {

// The file descriptor that the archive is written to; no Python code runs while writing.
class FdSink final : public xlsx::Sink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  // A single ::write may take fewer bytes than asked, so the loop drops the written prefix and
  // retries until nothing is left. An interrupted call is retried. Any other failure keeps errno
  // in error_ and returns false, so xlsx_write can raise an OSError from it.
  bool write(std::string_view bytes) noexcept override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return false;
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  int error() const noexcept { return error_; }

 private:
  int fd_;
  // Stays 0 until a write fails, and is read by xlsx_write only after writer.write has returned
  // false.
  int error_ = 0;
};

// The view points into the str's cached UTF-8 buffer, so it stays valid only while `o` is alive.
// The plans' views rely on the sheets list holding these objects for the whole call. A non-str
// raises TypeError naming `what`.
bool utf8_of(PyObject* o, std::string_view& out, const char* what) {
  if (!PyUnicode_Check(o)) {
    PyErr_Format(PyExc_TypeError, "%s must be a str, not %.100s", what, Py_TYPE(o)->tp_name);
    return false;
  }
  Py_ssize_t n;
  const char* s = PyUnicode_AsUTF8AndSize(o, &n);
  if (!s) return false;
  out = std::string_view(s, static_cast<size_t>(n));
  return true;
}

// A float or None (NaN).
bool size_of(PyObject* o, double& out) {
  // None becomes NaN, standing for a size that was not given.
  if (o == Py_None) {
    out = std::nan("");
    return true;
  }
  out = PyFloat_AsDouble(o);
  // PyFloat_AsDouble returns -1.0 on failure, but -1.0 is also a real value, so the pending error
  // decides which case it is.
  return !(out == -1.0 && PyErr_Occurred());
}

// Each element must be a tuple. The walk stops at the first false from `f`, which has already set
// the Python error.
template <class F>
bool each_item(PyObject* list, const char* what, F&& f) {
  if (!PyList_Check(list)) {
    PyErr_Format(PyExc_TypeError, "%s must be a list", what);
    return false;
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    PyObject* item = PyList_GET_ITEM(list, i);
    if (!PyTuple_Check(item)) {
      PyErr_Format(PyExc_TypeError, "%s must hold tuples", what);
      return false;
    }
    if (!f(item)) return false;
  }
  return true;
}

// One prepared cell: (row, column, kind, value, format index or None, formula or None), kinds
// 0 blank, 1 text, 2 number, 3 boolean.
bool prepared_cell(PyObject* t, xlsx::OutCell& c) {
  unsigned int row, col, kind;
  PyObject *value, *xf, *formula;
  // Any tuple that is not exactly six items, or whose first three items are not ints, fails here
  // with a TypeError from PyArg_ParseTuple.
  if (!PyArg_ParseTuple(t, "IIIOOO", &row, &col, &kind, &value, &xf, &formula)) return false;
  c.row = row;
  // A column above 0xFFFF is mapped to 0, below the grid's first column (1), instead of being cut
  // to 16 bits: 65537 would otherwise become column 1.
  c.col = static_cast<uint16_t>(col > 0xFFFF ? 0 : col);
  switch (kind) {
    // Kind 0 leaves c.kind as OutCell sets it by default.
    case 0: break;
    case 1:
      c.kind = xlsx::CellKind::Text;
      if (!utf8_of(value, c.text, "a text value")) return false;
      break;
    case 2:
      // An int that fits in a long long is stored exactly as Integer. On overflow it falls through
      // to Number, so 2**70 is stored as about 1.18e21.
      if (PyLong_Check(value)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
        // On overflow this function returns -1 without setting an error, so only a pending error
        // counts as a failure here.
        if (v == -1 && PyErr_Occurred()) return false;
        if (!overflow) {
          c.kind = xlsx::CellKind::Integer;
          c.integer = v;
          break;
        }
      }
      c.kind = xlsx::CellKind::Number;
      c.number = PyFloat_AsDouble(value);
      if (c.number == -1.0 && PyErr_Occurred()) return false;
      break;
    case 3:
      c.kind = xlsx::CellKind::Bool;
      c.boolean = PyObject_IsTrue(value) == 1;
      break;
    default: PyErr_SetString(PyExc_ValueError, "unknown prepared cell kind"); return false;
  }
  if (xf != Py_None) {
    c.styled = true;
    // PyLong_AsUnsignedLong signals failure with a value that is also a valid result, so only the
    // pending error is tested.
    c.xf = static_cast<uint32_t>(PyLong_AsUnsignedLong(xf));
    if (PyErr_Occurred()) return false;
  }
  if (formula != Py_None) {
    if (!utf8_of(formula, c.formula, "a formula")) return false;
    // One leading '=' is dropped, so "=SUM(A1:A2)" and "SUM(A1:A2)" store the same formula. A lone
    // "=" becomes empty and leaves has_formula false.
    if (!c.formula.empty() && c.formula.front() == '=') c.formula.remove_prefix(1);
    c.has_formula = !c.formula.empty();
  }
  return true;
}

// Holds a sheet's handle together with its sorted cells until xlsx_write returns, for plans built
// from a sheet object.
struct HeldSheet {
  SheetHandle sheet;
  SortedCells cells;
};

// Expects the tuple (name, state, default_height, rows, columns, merges, comments, cells). The
// first malformed item stops it with the Python error set.
bool load_sheet(PyObject* t, xlsx::SheetPlan& plan, std::vector<HeldSheet>& held) {
  PyObject *name, *state, *default_height, *rows, *columns, *merges, *comments, *cells;
  if (!PyArg_ParseTuple(t, "OOOOOOOO", &name, &state, &default_height, &rows, &columns, &merges,
                        &comments, &cells))
    return false;
  std::string_view st;
  if (!utf8_of(name, plan.name, "a sheet name") || !utf8_of(state, st, "a sheet state") ||
      !size_of(default_height, plan.default_height))
    return false;
  // Any state other than "hidden" or "veryHidden" becomes Visible, including unknown spellings.
  plan.state = st == "hidden"       ? xlsx::SheetState::Hidden
               : st == "veryHidden" ? xlsx::SheetState::VeryHidden
                                    : xlsx::SheetState::Visible;
  if (!each_item(rows, "rows", [&](PyObject* r) {
        unsigned int row;
        PyObject* height;
        int hidden;
        if (!PyArg_ParseTuple(r, "IOp", &row, &height, &hidden)) return false;
        xlsx::RowRecord rec{row, 0, hidden != 0};
        if (!size_of(height, rec.height)) return false;
        plan.rows.push_back(rec);
        return true;
      }))
    return false;
  if (!each_item(columns, "columns", [&](PyObject* r) {
        unsigned short first, last;
        PyObject* width;
        int hidden;
        if (!PyArg_ParseTuple(r, "HHOp", &first, &last, &width, &hidden)) return false;
        xlsx::ColumnSpan span{first, last, 0, hidden != 0};
        if (!size_of(width, span.width)) return false;
        plan.columns.push_back(span);
        return true;
      }))
    return false;
  if (!each_item(merges, "merges", [&](PyObject* r) {
        unsigned int r1, r2;
        unsigned short c1, c2;
        if (!PyArg_ParseTuple(r, "IIHH", &r1, &r2, &c1, &c2)) return false;
        plan.merges.push_back({r1, r2, c1, c2});
        return true;
      }))
    return false;
  if (!each_item(comments, "comments", [&](PyObject* r) {
        unsigned int row;
        unsigned short col;
        PyObject *text, *author;
        if (!PyArg_ParseTuple(r, "IHOO", &row, &col, &text, &author)) return false;
        xlsx::CommentRecord c{row, col, {}, {}};
        if (!utf8_of(text, c.text, "a comment text") || !utf8_of(author, c.author, "an author"))
          return false;
        plan.comments.push_back(c);
        return true;
      }))
    return false;
  PyTypeObject* sheet_type = SheetObject::type();
  if (!sheet_type) return false;
  // A sheet object supplies its already sorted records directly, and the per-cell tuple conversion
  // below is skipped.
  if (PyObject_TypeCheck(cells, sheet_type)) {
    HeldSheet h{SheetObject::of(cells), nullptr};
    h.cells = h.sheet->sorted();
    plan.records = *h.cells;
    plan.from_records = true;
    held.push_back(std::move(h));
    return true;
  }
  // Capacity is reserved only for a real list. Any other object gets its TypeError from each_item.
  plan.prepared.reserve(PyList_Check(cells) ? static_cast<size_t>(PyList_GET_SIZE(cells)) : 0);
  return each_item(cells, "cells", [&](PyObject* r) {
    xlsx::OutCell c;
    if (!prepared_cell(r, c)) return false;
    plan.prepared.push_back(c);
    return true;
  });
}

PyObject* raise_cell_error(const xlsx::CellError& e, PyObject* sheets) {
  // e.sheet indexes the sheets list, and item 0 is the sheet name. load_sheet has already parsed
  // every tuple, so both lookups are in range.
  PyObject* name = PyTuple_GET_ITEM(PyList_GET_ITEM(sheets, static_cast<Py_ssize_t>(e.sheet)), 0);
  if (e.kind == xlsx::CellError::OutsideGrid) {
    PyErr_Format(PyExc_ValueError,
                 "sheet %R: the cell at row %u, column %u is outside the spreadsheet grid "
                 "(rows 1 to %u, columns 1 to %u)",
                 name, e.row, unsigned{e.col}, xlsx::kMaxRows, unsigned{xlsx::kMaxColumns});
    return nullptr;
  }
  // Cells inside the grid are named by letter coordinate, such as "B3". An OutsideGrid cell has no
  // such name, so it is reported above with raw numbers.
  const std::string place = letter_coordinate(e.row, e.col);
  if (e.kind == xlsx::CellError::TextTooLong) {
    PyErr_Format(PyExc_ValueError,
                 "sheet %R, cell %s: the text is longer than the %zu characters a cell holds",
                 name, place.c_str(), xlsx::kMaxTextUnits);
    return nullptr;
  }
  // The id is decoded with surrogateescape so that bytes which are not valid UTF-8 still give a
  // str for %R.
  Ref style = steal(PyUnicode_DecodeUTF8(e.style.data(), static_cast<Py_ssize_t>(e.style.size()),
                                         "surrogateescape"));
  if (!style) return nullptr;
  PyErr_Format(PyExc_ValueError, "sheet %R, cell %s: unknown style id %R", name, place.c_str(),
               style.get());
  return nullptr;
}

// xlsx_write(sheets, opener, styles_xml, style_ids, date_xf, level): checks every cell, then
// calls opener() for a file descriptor and writes the archive into it.
PyObject* xlsx_write(Any sheets, Any opener, Text styles_xml, Any style_ids, Int32 date_xf,
                     Int32 level) {
  if (!PyList_Check(sheets.v)) {
    PyErr_SetString(PyExc_TypeError, "sheets must be a list");
    return nullptr;
  }
  xlsx::StyleTable styles;
  styles.date_xf = static_cast<uint32_t>(date_xf.v);
  if (style_ids.v != Py_None) {
    if (!PyDict_Check(style_ids.v)) {
      PyErr_SetString(PyExc_TypeError, "style_ids must be a dict or None");
      return nullptr;
    }
    // Each key is a style id str that maps to a (plain, dated) pair of format indexes. With None,
    // the table stays disabled.
    styles.enabled = true;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(style_ids.v, &pos, &key, &value)) {
      std::string_view id;
      unsigned int plain, dated;
      if (!utf8_of(key, id, "a style id") || !PyArg_ParseTuple(value, "II", &plain, &dated))
        return nullptr;
      styles.ids.emplace(std::string(id), std::pair{uint32_t{plain}, uint32_t{dated}});
    }
  }
  std::vector<xlsx::SheetPlan> plans(static_cast<size_t>(PyList_GET_SIZE(sheets.v)));
  std::vector<HeldSheet> held;
  for (size_t i = 0; i < plans.size(); ++i) {
    PyObject* t = PyList_GET_ITEM(sheets.v, static_cast<Py_ssize_t>(i));
    if (!PyTuple_Check(t)) {
      PyErr_SetString(PyExc_TypeError, "sheets must hold tuples");
      return nullptr;
    }
    if (!load_sheet(t, plans[i], held)) return nullptr;
  }
  xlsx::WriteOptions options;
  // The level is clamped to 0..9, so 12 becomes 9 and -3 becomes 0.
  options.level = level.v < 0 ? 0 : level.v > 9 ? 9 : level.v;
  options.styles_xml = styles_xml.v;
  options.styles = &styles;
  xlsx::WorkbookWriter writer(plans, options);
  // The check runs before the opener is called, so a workbook with a bad cell never asks for a
  // file descriptor.
  const xlsx::CellError error = writer.check();
  if (error.kind != xlsx::CellError::None) return raise_cell_error(error, sheets.v);

  // The opener must return an int file descriptor. This function does not close it.
  Ref fd_object = steal(PyObject_CallNoArgs(opener.v));
  if (!fd_object) return nullptr;
  const int fd = PyLong_AsInt(fd_object.get());
  if (fd == -1 && PyErr_Occurred()) return nullptr;
  FdSink sink(fd);
  if (!writer.write(sink)) {
    // errno is set back from the sink so that PyErr_SetFromErrno reports the failed write's error,
    // not whatever later calls left in errno.
    errno = sink.error();
    return PyErr_SetFromErrno(PyExc_OSError);
  }
  Py_RETURN_NONE;
}

// sheet_layout(sheet): the sheet's object of the JSON document without its cells, as text.
PyObject* sheet_layout(Instance<SheetObject> sheet) {
  // Starts with 1024 bytes of capacity.
  json::Buffer out(1024);
  json::write_sheet_layout(*SheetObject::of(reinterpret_cast<PyObject*>(sheet.v)), out);
  const std::string_view text = out.view();
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
}

// The empty entry ends the table.
PyMethodDef functions[] = {
    function<"sheet_layout(sheet)", &sheet_layout>(),
    function<"xlsx_write(sheets, opener, styles_xml, style_ids, date_xf, level)", &xlsx_write>(),
    {},
};

}  // namespace

PyMethodDef* xlsx_write_functions() { return functions; }

}  // namespace tbx::py
