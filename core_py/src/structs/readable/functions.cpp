#include "structs/readable/functions.hpp"

#include "binding/function.hpp"
#include "binding/gil.hpp"
#include "structs/readable/finder_object.hpp"
#include "structs/readable/readable_cell.hpp"
#include "structs/searches.hpp"

namespace tbx::py {
namespace {

// The `cells` parameter: a sequence (not str) of ReadableCell objects, turned into a list of
// their records, so the search touches no Python object and is unaffected by Python code that
// changes the sequence meanwhile. The call holds a reference to every ReadableCell object, and
// each object holds its record: a plain count on the object, where a count on each record
// would be an atomic operation (a search over a million cells would spend most of its time on
// them).
struct ReadableCells {
  std::vector<Ref> items;
  std::vector<Cell*> list;
  static bool load(PyObject* o, ReadableCells& out) noexcept {
    PyTypeObject* t = ReadableCellObject::type();
    if (!t) return false;
    // The type check runs no Python code.
    return for_each_in_sequence<false>(
        o,
        [&](size_t n) {
          out.items.reserve(n);
          out.list.reserve(n);
        },
        [&](PyObject* item) {
          if (!PyObject_TypeCheck(item, t)) return raise_cannot_convert(item, "ReadableCell");
          out.items.push_back(borrow(item));
          out.list.push_back(ReadableCellObject::of(item).get());
          return true;
        });
  }
};

// The cell list as the input of a search, in the sequence's order.
struct ListInput {
  search::CellList cells;
  search::CellList list() const { return cells; }
  Cell* at(uint32_t row, uint16_t col) const { return search::first_at(row, col, cells); }
};

// The search S as a function: "name(params, cells)". Arguments are converted first; the engine
// operation runs without the interpreter lock and found records get their own counts before it
// is taken back; Python objects are made after.
template <class S, class Operation = OperationOf<S, ListInput>>
struct CellsSearch;
template <class S, class R, class... P>
struct CellsSearch<S, R(P...)> {
  using Shape = ResultShape<R>;
  static PyObject* call(P... args, const ReadableCells& cells) {
    auto kept = without_gil([&] {
      ListInput in{cells.list};
      return Shape::keep(S::op(in, args...));
    });
    return Shape::template make<ReadableCellObject>(std::move(kept), "readable", S::kName.c_str());
  }
  static constexpr PyMethodDef def() {
    return function<concat<S::kName, "(", S::kParams, ", cells)">(), &call>();
  }
};

template <class S>
constexpr PyMethodDef search() {
  return CellsSearch<S>::def();
}

PyMethodDef functions[] = {
    function<"create_finder(sheets)", &create_finder_fn>(),
    search<searches::find_cell_by_coords>(),
    search<searches::find_value_by_coords>(),
    search<searches::find_cell_by_regex>(),
    search<searches::find_cell_by_str>(),
    search<searches::find_cell_by_letter>(),
    search<searches::find_cells_by_regex>(),
    search<searches::find_cells_by_str>(),
    search<searches::find_cells_for_rows_by_regex>(),
    search<searches::find_cells_for_cols_by_regex>(),
    search<searches::find_cells_multi_regex>(),
    search<searches::find_cells_between_regex>(),
    search<searches::find_cells_range_rows>(),
    search<searches::find_cells_range_cols>(),
    search<searches::find_values_by_col_rows>(),
    search<searches::find_values_by_row_cols>(),
    {},
};

}  // namespace

PyMethodDef* readable_functions() { return functions; }

}  // namespace tbx::py
