#pragma once
// The cell searches, each declared once for the surfaces that offer it: the methods of Sheet and
// ReadableSheet (sheet_searches.hpp) and the functions of `readable` over a sequence of
// ReadableCell objects (readable/functions.cpp). Each surface lists the searches it offers, in
// its own order, and adds its own object or cell sequence to the parameters.
//
// A declaration gives
//  - the public name;
//  - the parameter text, which becomes part of __text_signature__ and names the parameters for
//    keyword binding;
//  - the engine operation, a function of the searched input `in` and of the converted
//    arguments, whose C++ types (binding/params.hpp) give the conversions and their errors.
//    `in.list()` is the cell list in search order (a sheet's cells sorted by row, then column; a
//    sequence's in its own order), `in.at(row, col)` the first cell at a coordinate and
//    `in.table()` a sheet's cell table. It runs without touching Python objects, since surfaces
//    may run it without the interpreter lock.
// What the operation returns gives the result's shape (search_results.hpp).
#include "binding/errors.hpp"
#include "binding/params.hpp"
#include "binding/signature.hpp"
#include "search/cell_search.hpp"
#include "structs/search_results.hpp"
#include "utils/coords.hpp"

namespace tbx::py {

template <FixedString Name, FixedString Params, auto Op>
struct Search {
  static constexpr FixedString kName = Name;
  static constexpr FixedString kParams = Params;
  static constexpr auto op = Op;
};

namespace searches {

using find_cell_by_coords = Search<"find_cell_by_coords", "row, col",
    [](auto& in, Row row, Col col) { return in.at(row.v, col.v); }>;

using find_value_by_coords = Search<"find_value_by_coords", "row, col",
    [](auto& in, Row row, Col col) { return search::display_text(in.at(row.v, col.v)); }>;

using find_cell_by_regex = Search<"find_cell_by_regex", "regex",
    [](auto& in, Text regex) { return search::first_containing(regex.v, in.list()); }>;

using find_cell_by_str = Search<"find_cell_by_str", "value",
    [](auto& in, Text value) { return search::first_trimmed_equal(value.v, in.list()); }>;

using find_cell_by_letter = Search<"find_cell_by_letter", "letter",
    [](auto& in, Text letter) -> CellOrPanic {
      const std::optional<Coordinate> at = read_a1(letter.v);
      if (!at) return {nullptr, "cannot read " + quoted(letter.v) + " as an A1 reference"};
      return {in.at(at->row, at->column), {}};
    }>;

using find_cells_by_regex = Search<"find_cells_by_regex", "regex",
    [](auto& in, Text regex) { return search::all_containing(regex.v, in.list()); }>;

using find_cells_by_str = Search<"find_cells_by_str", "value",
    [](auto& in, Text value) { return search::all_trimmed_equal(value.v, in.list()); }>;

using find_cells_for_rows_by_regex = Search<"find_cells_for_rows_by_regex", "regex, col_stop",
    [](auto& in, Text regex, Col col_stop) {
      return search::containing_up_to_col(regex.v, col_stop.v, in.list());
    }>;

using find_cells_for_cols_by_regex = Search<"find_cells_for_cols_by_regex", "regex, row_stop",
    [](auto& in, Text regex, Row row_stop) {
      return search::containing_up_to_row(regex.v, row_stop.v, in.list());
    }>;

using find_cells_multi_regex = Search<"find_cells_multi_regex", "before_regex, after_regex",
    [](auto& in, Text before_regex, Text after_regex) {
      return search::pair_ends(before_regex.v, after_regex.v, in.list());
    }>;

using find_cells_between_regex = Search<"find_cells_between_regex", "before_regex, after_regex",
    [](auto& in, Text before_regex, Text after_regex) {
      return search::rows_of_first_pair(before_regex.v, after_regex.v, in.list());
    }>;

using find_cells_range_rows = Search<"find_cells_range_rows", "start_row, end_row",
    [](auto& in, Row start_row, Row end_row) {
      return search::in_rows(start_row.v, end_row.v, in.list());
    }>;

using find_cells_range_cols = Search<"find_cells_range_cols", "start_col, end_col",
    [](auto& in, Col start_col, Col end_col) {
      return search::in_cols(start_col.v, end_col.v, in.list());
    }>;

using find_values_by_col_rows = Search<"find_values_by_col_rows", "col, rows",
    [](auto& in, Col col, const Seq<Row>& rows) {
      return search::texts_in_col_at_rows(col.v, rows.v, in.list());
    }>;

using find_values_by_row_cols = Search<"find_values_by_row_cols", "row, cols",
    [](auto& in, Row row, const Seq<Col>& cols) {
      return search::texts_in_row_at_cols(row.v, cols.v, in.list());
    }>;

// Sheets only: it reads the cell table.
using get_cells_by_range = Search<"get_cells_by_range",
    "start_row=None, end_row=None, start_col=None, end_col=None",
    [](auto& in, Optional<Row> start_row, Optional<Row> end_row, Optional<Col> start_col,
       Optional<Col> end_col) {
      return search::in_range(in.table(), {start_row.v, end_row.v, start_col.v, end_col.v});
    }>;

}  // namespace searches

// The function type of search S's operation over an input of type In, without the input:
// R(P...) for an operation R op(In&, P...).
template <class F>
struct OperationType;
template <class R, class C, class In, class... P>
struct OperationType<R (C::*)(In&, P...) const> {
  using type = R(P...);
};
template <class S, class In>
using OperationOf =
    typename OperationType<decltype(&decltype(S::op)::template operator()<In>)>::type;

}  // namespace tbx::py
