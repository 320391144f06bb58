#pragma once
// How Sheet and ReadableSheet run the searches of searches.hpp, and the attributes and lookups
// the two classes share, written once over the sheet's class (`SheetObj`, whose payload is a
// SheetHandle) and the class of the cells it hands out (`CellObj`).
#include <string>

#include "binding/errors.hpp"
#include "binding/function.hpp"
#include "binding/gil.hpp"
#include "binding/params.hpp"
#include "search/cell_search.hpp"
#include "structs/search_results.hpp"
#include "structs/searches.hpp"
#include "structs/sheet.hpp"

namespace tbx::py {

// A sheet as the input of a search. The sorted cell list is fetched only by the searches that
// scan it.
class SheetInput {
 public:
  explicit SheetInput(const Sheet& sheet) : sheet_(sheet) {}
  search::CellList list() {
    if (!sorted_) sorted_ = sheet_.sorted();
    return *sorted_;
  }
  Cell* at(uint32_t row, uint16_t col) const { return sheet_.table().find(row, col); }
  const CellTable& table() const { return sheet_.table(); }

 private:
  const Sheet& sheet_;
  SortedCells sorted_;
};

// The search S as a method: "name($self, params)". Arguments are converted first; the engine
// operation runs on the sheet, on a ReadableSheet's snapshot (which never changes) without the
// interpreter lock, and found records get their own counts before the lock is taken back;
// Python objects are made after.
template <class SheetObj, class CellObj, bool Unlocked, class S,
          class Operation = OperationOf<S, SheetInput>>
struct SheetSearch;
template <class SheetObj, class CellObj, bool Unlocked, class S, class R, class... P>
struct SheetSearch<SheetObj, CellObj, Unlocked, S, R(P...)> {
  using Shape = ResultShape<R>;

  static PyObject* call(SheetObj& self, P... args) {
    auto run = [&] {
      SheetInput in(*self.p);
      return Shape::keep(S::op(in, args...));
    };
    if constexpr (Unlocked) {
      return Shape::template make<CellObj>(without_gil(run), SheetObj::kClassName, S::kName.c_str());
    } else {
      return Shape::template make<CellObj>(run(), SheetObj::kClassName, S::kName.c_str());
    }
  }

  static constexpr PyMethodDef def() {
    return method<concat<S::kName, "($self, ", S::kParams, ")">(), &call>();
  }
};

// Attributes and lookups that keep the interpreter lock, shared by both sheet classes.
template <class SheetObj, class CellObj>
struct SheetReads {
  static PyObject* name(SheetObj& s) { return to_py(std::string_view(s.p->name())); }
  static PyObject* sheet_state(SheetObj& s) { return to_py(std::string_view(s.p->state())); }
  static uint32_t max_row(SheetObj& s) { return s.p->max_row(); }
  static uint16_t max_column(SheetObj& s) { return s.p->max_column(); }
  static PyObject* cells(SheetObj& s) {
    return CellObj::wrap_list(s.p->cells());
  }
  static PyObject* merge_cells(SheetObj& s) {
    return list_of(s.p->merge_cells(), [](const MergeCell& m) {
      return Py_BuildValue("(kkII)", static_cast<unsigned long>(m.start_row),
                           static_cast<unsigned long>(m.end_row), unsigned{m.start_col},
                           unsigned{m.end_col});
    });
  }
  static PyObject* get_value_cell(SheetObj& s, Row row, Col col) {
    const Cell* c = s.p->table().find(row.v, col.v);
    if (!c) return PyUnicode_FromStringAndSize(nullptr, 0);
    char buf[kMaxNumberText];
    return to_py(c->display(buf));
  }
  // "<Class> (<name>) cells: <count>"
  static PyObject* repr(PyObject* self) {
    Sheet& sh = *reinterpret_cast<SheetObj*>(self)->p;
    Ref name = steal(to_py(std::string_view(sh.name())));
    if (!name) return nullptr;
    return PyUnicode_FromFormat("%s (%U) cells: %zu", SheetObj::kClassName, name.get(),
                                sh.table().size());
  }
};

}  // namespace tbx::py
