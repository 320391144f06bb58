// Bulk writing into a sheet: rows of Python values (write_rows) and Arrow streams of record
// batches (write_frame). The package's functions of the same names (tabrix._bulk) call these.
#include "native/bulk.hpp"

#include <string>
#include <vector>

#include "arrow/frame.hpp"
#include "binding/datetime.hpp"
#include "binding/function.hpp"
#include "structs/sheet_object.hpp"

namespace tbx::py {
namespace {

// ---------------------------------------------------------------------------------------------
// write_rows

// Adds "write_rows: while writing the value at row R, column C" to the pending exception as a
// note, keeping its type and message.
void note_place(uint64_t row, uint64_t col) noexcept {
  PyObject* exc = PyErr_GetRaisedException();
  if (!exc) return;
  std::string note = "write_rows: while writing the value at row " + std::to_string(row) +
                     ", column " + std::to_string(col);
  Ref r = steal(PyObject_CallMethod(exc, "add_note", "s", note.c_str()));
  if (!r) PyErr_Clear();
  PyErr_SetRaisedException(exc);
}

bool raise_bad_value(PyObject* o, uint64_t row, uint64_t col) noexcept {
  PyErr_Format(PyExc_TypeError,
               "write_rows: cannot write a '%s' at row %llu, column %llu; a value is a str, int, "
               "float, bool, decimal.Decimal, datetime.datetime, datetime.date or None",
               Py_TYPE(o)->tp_name, static_cast<unsigned long long>(row),
               static_cast<unsigned long long>(col));
  return false;
}

// Whether iterating `o` reads its tuple or list storage as it is: exact tuples and lists, and
// subclasses (named tuples) that keep the built-in iteration.
bool plain_tuple(PyObject* o) noexcept {
  return PyTuple_Check(o) && Py_TYPE(o)->tp_iter == PyTuple_Type.tp_iter;
}
bool plain_list(PyObject* o) noexcept {
  return PyList_Check(o) && Py_TYPE(o)->tp_iter == PyList_Type.tp_iter;
}

class RowWriter {
 public:
  RowWriter(Sheet& sheet, uint32_t row, uint16_t col) noexcept
      : sheet_(sheet), row0_(row), col0_(col) {}

  uint64_t rows() const noexcept { return rows_; }

  // The number of rows to come, when known (a list's length): the sheet's table is then sized
  // once for all of them, from the values per row seen so far, instead of growing step by step.
  void expect_rows(uint64_t n) noexcept { expected_rows_ = n; }

  // Files every complete row converted so far. Called before anything that may run Python
  // code, so that such code sees every earlier row in the sheet.
  void flush() noexcept {
    if (batch_.empty()) return;
    put_ += batch_.size();
    size_t more = 0;
    if (expected_rows_ > rows_ && rows_ > 0)
      more = static_cast<size_t>(static_cast<double>(put_) / static_cast<double>(rows_) *
                                 static_cast<double>(expected_rows_ - rows_));
    sheet_.put_values(batch_, more);
    batch_.clear();
    keep_.clear();
  }

  // Converts one row and queues it; false with the exception set (nothing of the row queued).
  bool add(PyObject* row_obj) noexcept {
    const uint64_t row = uint64_t{row0_} + rows_;
    if (row > UINT32_MAX) {
      PyErr_Format(PyExc_OverflowError,
                   "write_rows: row %llu of the rows would go to sheet row %llu, beyond the last "
                   "row (4294967295)",
                   static_cast<unsigned long long>(rows_ + 1), static_cast<unsigned long long>(row));
      return false;
    }
    Ref items = values_of(row_obj, row);
    if (!items) return false;
    const Py_ssize_t n = PyTuple_GET_SIZE(items.get());
    if (n > 0 && uint64_t{col0_} + static_cast<uint64_t>(n) - 1 > UINT16_MAX) {
      PyErr_Format(PyExc_OverflowError,
                   "write_rows: the %zd values of row %llu from column %u reach beyond the last "
                   "column (65535)",
                   n, static_cast<unsigned long long>(row), unsigned{col0_});
      return false;
    }
    row_values_.clear();
    for (Py_ssize_t j = 0; j < n; ++j) {
      const uint16_t col = static_cast<uint16_t>(col0_ + j);
      PyObject* o = PyTuple_GET_ITEM(items.get(), j);
      if (o == Py_None) continue;
      PlacedValue v;
      v.row = static_cast<uint32_t>(row);
      v.col = col;
      if (!convert(o, v)) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) || PyErr_ExceptionMatches(PyExc_OverflowError))
          return false;  // our own message, which names the place
        note_place(row, col);
        return false;
      }
      if (v.kind != Kind::Empty) row_values_.push_back(v);
    }
    batch_.insert(batch_.end(), row_values_.begin(), row_values_.end());
    keep_.push_back(std::move(items));
    ++rows_;
    if (batch_.size() >= kBatch) flush();
    return true;
  }

 private:
  static constexpr size_t kBatch = 8192;

  // The row's values as a tuple that holds them for as long as the batch points into them.
  Ref values_of(PyObject* o, uint64_t row) noexcept {
    if (plain_tuple(o)) return borrow(o);
    if (plain_list(o)) return steal(PyList_AsTuple(o));
    if (PyUnicode_Check(o) || PyBytes_Check(o) || PyByteArray_Check(o) || PyDict_Check(o) ||
        PyAnySet_Check(o)) {
      PyErr_Format(PyExc_TypeError,
                   "write_rows: row %llu of the rows is a '%s', not a sequence of values",
                   static_cast<unsigned long long>(rows_ + 1), Py_TYPE(o)->tp_name);
      return {};
    }
    flush();  // reading any other sequence may run Python code
    Ref t = steal(PySequence_Tuple(o));
    if (!t && PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError,
                   "write_rows: row %llu of the rows (for sheet row %llu) is a '%s', not a "
                   "sequence of values",
                   static_cast<unsigned long long>(rows_ + 1), static_cast<unsigned long long>(row),
                   Py_TYPE(o)->tp_name);
    }
    return t;
  }

  // One value by its Python type, as the typed setters store it.
  bool convert(PyObject* o, PlacedValue& v) noexcept {
    if (PyUnicode_Check(o)) {
      Py_ssize_t n;
      const char* s = PyUnicode_AsUTF8AndSize(o, &n);
      if (!s) return false;
      v.set_text({s, static_cast<size_t>(n)});
      return true;
    }
    if (o == Py_True || o == Py_False) {
      v.set_bool(o == Py_True);
      return true;
    }
    if (PyLong_Check(o)) {
      int overflow = 0;
      const long long x = PyLong_AsLongLongAndOverflow(o, &overflow);
      if (!overflow && x >= INT32_MIN && x <= INT32_MAX) {
        v.set_integer(static_cast<int32_t>(x));
        return true;
      }
      if (!overflow) {
        v.set_number(static_cast<double>(x));
        return true;
      }
      const double d = PyLong_AsDouble(o);
      if (d == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        PyErr_Format(PyExc_OverflowError,
                     "write_rows: the int at row %u, column %u is too large for a number cell",
                     unsigned{v.row}, unsigned{v.col});
        return false;
      }
      v.set_number(d);
      return true;
    }
    if (PyFloat_Check(o)) {
      v.set_number(PyFloat_AS_DOUBLE(o));
      return true;
    }
    if (!datetime_api_ready()) return false;
    switch (date_kind(o)) {
      case DateKind::DateTime:
        if (is_not_a_time(o)) {
          v.clear();  // missing, as None is
          return true;
        }
        if (has_tzinfo(o)) {
          PyErr_Format(PyExc_TypeError,
                       "write_rows: the datetime at row %u, column %u has a time zone (tzinfo); "
                       "only naive date-times can be written",
                       unsigned{v.row}, unsigned{v.col});
          return false;
        }
        v.set_datetime(datetime_fields(o));
        return true;
      case DateKind::Date:
        v.set_datetime(date_fields(o));
        return true;
      case DateKind::None: break;
    }
    if (PyTypeObject* dec = decimal_type(); dec && PyObject_TypeCheck(o, dec)) {
      // A subclass may convert itself with Python code: earlier rows are filed first.
      if (Py_TYPE(o) != dec) flush();
      const double d = PyFloat_AsDouble(o);
      if (d == -1.0 && PyErr_Occurred()) return false;
      v.set_number(d);
      return true;
    }
    return raise_bad_value(o, v.row, v.col);
  }

  // decimal.Decimal when the decimal module has been imported (otherwise no value can be one).
  PyTypeObject* decimal_type() noexcept {
    if (!decimal_looked_up_) {
      decimal_looked_up_ = true;
      Ref name = steal(PyUnicode_FromString("decimal"));
      Ref mod = name ? steal(PyImport_GetModule(name.get())) : Ref();
      Ref cls = mod ? steal(PyObject_GetAttrString(mod.get(), "Decimal")) : Ref();
      if (cls && PyType_Check(cls.get())) decimal_ = cls;
      PyErr_Clear();
    }
    return reinterpret_cast<PyTypeObject*>(decimal_.get());
  }

  Sheet& sheet_;
  const uint32_t row0_;
  const uint16_t col0_;
  uint64_t rows_ = 0;
  uint64_t expected_rows_ = 0;
  uint64_t put_ = 0;  // values filed
  std::vector<PlacedValue> batch_;       // complete rows, not yet filed
  std::vector<Ref> keep_;                // the tuples whose texts batch_ points into
  std::vector<PlacedValue> row_values_;  // the row being converted
  bool decimal_looked_up_ = false;
  Ref decimal_;
};

PyObject* write_rows(Instance<SheetObject> sheet, Any rows, Row row, Col col) {
  RowWriter w(*sheet.v->p, row.v, col.v);
  bool ok = true;
  if (plain_list(rows.v) || plain_tuple(rows.v)) {
    // Read by index; a list is measured again at every step, since Python code run while
    // converting (a Decimal subclass's) may change it. Nothing else runs between rows.
    const bool is_list = PyList_Check(rows.v);
    w.expect_rows(static_cast<uint64_t>(Py_SIZE(rows.v)));
    for (Py_ssize_t i = 0;; ++i) {
      const Py_ssize_t n = is_list ? PyList_GET_SIZE(rows.v) : PyTuple_GET_SIZE(rows.v);
      if (i >= n) break;
      Ref r = borrow(is_list ? PyList_GET_ITEM(rows.v, i) : PyTuple_GET_ITEM(rows.v, i));
      if (!(ok = w.add(r.get()))) break;
    }
  } else {
    // A data frame iterates over its columns (polars) or its column names (pandas): written as
    // rows, it would come out transposed or as names.
    const int frame_like = PyObject_HasAttrStringWithError(rows.v, "__arrow_c_stream__");
    if (frame_like < 0) return nullptr;
    if (frame_like) {
      PyErr_Format(PyExc_TypeError,
                   "write_rows: a '%s' is a data frame, not rows; write it with write_frame (or "
                   "pass its rows, such as DataFrame.iter_rows())",
                   Py_TYPE(rows.v)->tp_name);
      return nullptr;
    }
    Ref iter = steal(PyObject_GetIter(rows.v));
    if (!iter) {
      if (PyErr_ExceptionMatches(PyExc_TypeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError,
                     "write_rows: rows must be an iterable of sequences, not '%s'",
                     Py_TYPE(rows.v)->tp_name);
      }
      return nullptr;
    }
    for (;;) {
      w.flush();  // the iterator's next step may run Python code
      Ref r = steal(PyIter_Next(iter.get()));
      if (!r) {
        ok = !PyErr_Occurred();
        break;
      }
      if (!(ok = w.add(r.get()))) break;
    }
  }
  w.flush();  // every complete row is written, even when a later one failed
  if (!ok) return nullptr;
  return PyLong_FromUnsignedLongLong(w.rows());
}

// ---------------------------------------------------------------------------------------------
// write_frame

PyObject* write_frame(Instance<SheetObject> sheet, Any frame, Row row, Col col,
                      StrictBool header) {
  Ref method = steal(PyObject_GetAttrString(frame.v, "__arrow_c_stream__"));
  if (!method) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError,
                 "write_frame: a '%s' offers no Arrow stream (__arrow_c_stream__); pass a polars "
                 "or pandas DataFrame, a pyarrow Table or RecordBatch, or a DuckDB result",
                 Py_TYPE(frame.v)->tp_name);
    return nullptr;
  }
  Ref capsule = steal(PyObject_CallNoArgs(method.get()));
  if (!capsule) return nullptr;
  if (!PyCapsule_IsValid(capsule.get(), "arrow_array_stream")) {
    PyErr_Format(PyExc_TypeError,
                 "write_frame: __arrow_c_stream__ of a '%s' gave a '%s', not an Arrow stream "
                 "capsule",
                 Py_TYPE(frame.v)->tp_name, Py_TYPE(capsule.get())->tp_name);
    return nullptr;
  }
  auto* raw = static_cast<ArrowArrayStream*>(
      PyCapsule_GetPointer(capsule.get(), "arrow_array_stream"));
  if (!raw || !raw->release) {
    PyErr_SetString(PyExc_ValueError, "write_frame: the Arrow stream was consumed already");
    return nullptr;
  }
  // Moved out of the capsule, whose destructor then finds it released: this call releases it.
  arrow::OwnedStream stream = arrow::OwnedStream::take(raw);
  capsule = Ref();
  const arrow::FrameResult r = arrow::write_frame(std::move(stream), *sheet.v->p,
                                                  {row.v, col.v, header.v});
  if (r.error) {
    if (PyErr_Occurred()) return nullptr;  // the producer's own Python exception
    PyObject* type = PyExc_RuntimeError;
    switch (r.error.kind) {
      case arrow::ErrorKind::Type: type = PyExc_TypeError; break;
      case arrow::ErrorKind::Value: type = PyExc_ValueError; break;
      case arrow::ErrorKind::Overflow: type = PyExc_OverflowError; break;
      default: break;
    }
    PyErr_Format(type, "write_frame: %s", r.error.message.c_str());
    return nullptr;
  }
  return PyLong_FromUnsignedLongLong(r.rows);
}

PyMethodDef functions[] = {
    function<"write_rows(sheet, rows, row, col)", &write_rows>(),
    function<"write_frame(sheet, frame, row, col, header)", &write_frame>(),
    {},
};

}  // namespace

PyMethodDef* bulk_functions() noexcept { return functions; }

}  // namespace tbx::py
