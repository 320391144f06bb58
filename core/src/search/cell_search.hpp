#pragma once
// The cell searches shared by every surface (write-side sheets, snapshot sheets and plain cell
// lists): each runs over a cell list, whose order is the search order, on the worker pool.
//
// The caller keeps the listed records alive and unchanged for the call: snapshot cells never
// change, and write-side cells change only on the calling thread, which waits for the search
// (core/README.md, concurrency model).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "structs/cell.hpp"
#include "structs/cell_table.hpp"

namespace tbx::search {

using CellList = std::span<Cell* const>;
using Cells = std::vector<Cell*>;

// The public names of these searches (find_cells_by_regex and the rest) live only in the
// binding's table of searches (core_py/src/structs/searches.hpp), which maps each to one of these.
// A wanted text is literal: "containing" is a substring test of a cell's display text, "trimmed
// equal" an equality of display texts after trimming Unicode white space from both ends.

// Single results: the first qualifying cell of the list, or null.
Cell* first_at(uint32_t row, uint16_t col, CellList list);
Cell* first_containing(std::string_view text, CellList list);
Cell* first_trimmed_equal(std::string_view value, CellList list);

// List results, in list order.
Cells all_containing(std::string_view text, CellList list);
Cells all_trimmed_equal(std::string_view value, CellList list);
Cells containing_up_to_col(std::string_view text, uint16_t col_stop, CellList list);
Cells containing_up_to_row(std::string_view text, uint32_t row_stop, CellList list);
// Pairs front to back: the next cell containing `before` opens a pair, the next one after it
// containing `after` closes it; both ends of every pair (a last opener may stay unclosed).
Cells pair_ends(std::string_view before, std::string_view after, CellList list);
// Every cell in the rows from the first pair's opener to its closer (to the last row when it
// stays unclosed); none when nothing opens.
Cells rows_of_first_pair(std::string_view before, std::string_view after, CellList list);
Cells in_rows(uint32_t start, uint32_t end, CellList list);  // inclusive; none when start > end
Cells in_cols(uint16_t start, uint16_t end, CellList list);
// The display texts of the cells in column `col` whose row is among `rows` (and the transpose).
std::vector<std::string> texts_in_col_at_rows(uint16_t col, std::span<const uint32_t> rows,
                                              CellList list);
std::vector<std::string> texts_in_row_at_cols(uint32_t row, std::span<const uint16_t> cols,
                                              CellList list);

// The cells of a table within the bounds (all inclusive; absent bounds: rows 1..1048576,
// columns 1..16384), sorted by row, then column.
struct RangeBounds {
  std::optional<uint32_t> start_row, end_row;
  std::optional<uint16_t> start_col, end_col;
};
Cells in_range(const CellTable& table, const RangeBounds& bounds);

// The display text of a cell, as a new string; of no cell, nothing.
std::string display_string(const Cell& c);
std::optional<std::string> display_text(const Cell* c);

}  // namespace tbx::search
