/*
 * Defines the Python class tabrix.readable.ReadableSheet from three parts: a method table that
 * pairs get_value_cell with the sheet searches, a property table of the sheet's fields, and a
 * class spec that ties both tables to the object's size, dealloc and repr. Reads supplies the
 * accessors, and SheetSearch supplies each search's entry.
 */
#include "structs/readable/readable_sheet.hpp"

#include "binding/function.hpp"
#include "structs/readable/readable_cell.hpp"
#include "structs/sheet_searches.hpp"

namespace tbx::py {
namespace {

// The searches (searches.hpp) run without the interpreter lock: a snapshot is never written.
template <class S>
constexpr PyMethodDef search() {
  // The cell type given here is the class that found records are wrapped in when a search builds
  // its Python result.
  return SheetSearch<ReadableSheetObject, ReadableCellObject, true, S>::def();
}
using Reads = SheetReads<ReadableSheetObject, ReadableCellObject>;

// The empty entry at the end is the terminator the interpreter's method tables need.
PyMethodDef methods[] = {
    method<"get_value_cell($self, row, col)", &Reads::get_value_cell>(),
    search<searches::get_cells_by_range>(),
    search<searches::find_cell_by_regex>(),
    search<searches::find_cell_by_str>(),
    search<searches::find_cell_by_coords>(),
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
    search<searches::find_value_by_coords>(),
    {},
};

// Each property reads the snapshot through Reads. The empty entry at the end terminates the table.
PyGetSetDef getsets[] = {
    property<"name", &Reads::name>(),
    property<"sheet_state", &Reads::sheet_state>(),
    property<"max_row", &Reads::max_row>(),
    property<"max_column", &Reads::max_column>(),
    property<"cells", &Reads::cells>(),
    property<"merge_cells", &Reads::merge_cells>(),
    {},
};

}  // namespace

const ClassSpec& ReadableSheetObject::spec() {
  // The static is built on the first call and returned by reference, so the spec and the tables it
  // points to outlive every caller.
  static const ClassSpec s{
      .name = "tabrix.readable.ReadableSheet",
      .basicsize = sizeof(ReadableSheetObject),
      .methods = methods,
      .getsets = getsets,
      .dealloc = dealloc,
      .repr = Reads::repr,
  };
  return s;
}

}  // namespace tbx::py
