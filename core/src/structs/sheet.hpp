#pragma once
// A worksheet: its name and state, the cell table, merged ranges, comments, and the row and
// column dimensions. Shared by a book (or a finder) and by every Python object on it; read and
// changed as core/README.md's concurrency model says.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "structs/cell_table.hpp"
#include "structs/handle.hpp"
#include "structs/placed_value.hpp"
#include "structs/sheet_arena.hpp"
#include "utils/page_vector.hpp"

namespace tbx {

inline constexpr double kDefaultRowHeight = 20.0;
inline constexpr double kDefaultColumnWidth = 22.5;

struct MergeCell {
  uint32_t start_row, end_row;
  uint16_t start_col, end_col;
};

struct RowDimension {
  uint32_t row_num;
  double height = kDefaultRowHeight;
  bool hidden = false;
};

struct ColumnDimension {
  uint16_t col_num;
  double width = kDefaultColumnWidth;
  bool hidden = false;
};

class Comment : public Shared<Comment> {
 public:
  Comment(uint32_t row, uint16_t col, std::string_view author, std::string_view text)
      : row_(row), col_(col), author_(author), text_(text) {}
  uint32_t row() const noexcept { return row_; }  // fixed at creation
  uint16_t column() const noexcept { return col_; }
  const std::string& author() const noexcept { return author_; }
  const std::string& text() const noexcept { return text_; }
  void set_author(std::string_view a) { author_.assign(a); }
  void set_text(std::string_view t) { text_.assign(t); }

 private:
  const uint32_t row_;
  const uint16_t col_;
  std::string author_, text_;
};

// Cells sorted by row, then column; borrowed pointers, valid while the sheet is alive and its
// cell table unchanged (the list may be a view of the sheet's own record of creation order).
using SortedCells = std::shared_ptr<const std::span<Cell* const>>;

class Sheet : public Shared<Sheet> {
 public:
  Sheet(std::string_view name, std::string_view state) : name_(name), state_(state) {}
  ~Sheet();

  const std::string& name() const noexcept { return name_; }
  void set_name(std::string_view name) { name_.assign(name); }
  const std::string& state() const noexcept { return state_; }
  void set_state(std::string_view state) { state_.assign(state); }
  size_t cell_count() const noexcept { return table_.size(); }

  // The record at (row, col), created when absent. With a text its value is set from the text
  // (the formula is cleared); without one an existing record is left exactly as it is, and a new
  // one is Empty with data type "s".
  CellHandle cell(uint32_t row, uint16_t col, std::optional<std::string_view> text);
  CellHandle find_cell(uint32_t row, uint16_t col) const;  // null when there is none
  // Stores every value of `values` (Kind::Empty ones are skipped) at its coordinate, in order, as
  // the typed setters would: a new record where there is none, otherwise the existing record's
  // value (its style and hidden value stay; its formula is cleared). `more` is how many values
  // the caller has yet to put after these: the table is sized for them now.
  void put_values(std::span<const PlacedValue> values, size_t more = 0);
  uint32_t max_row() const;
  uint16_t max_column() const;
  std::vector<CellHandle> cells() const;  // sorted by row, then column
  void delete_rows(uint32_t idx, uint32_t amount);
  void delete_cols(uint16_t idx, uint16_t amount);

  const CellTable& table() const noexcept { return table_; }
  CellTable& table() noexcept { return table_; }
  SortedCells sorted() const;

  void add_merge_cells(const MergeCell& m) { merges_.push_back(m); }
  const std::vector<MergeCell>& merge_cells() const noexcept { return merges_; }
  std::vector<MergeCell>& merge_cells() noexcept { return merges_; }
  void add_comment(uint32_t row, uint16_t col, std::string_view text, std::string_view author);
  const std::vector<Handle<Comment>>& comments() const noexcept { return comments_; }
  void set_height_row(uint32_t row, double v);
  void set_hidden_row(uint32_t row, bool v);
  void set_width_column(uint16_t col, double v);
  void set_hidden_column(uint16_t col, bool v);
  double height_of_row(uint32_t row) const;
  bool hidden_row(uint32_t row) const;
  double width_of_column(uint16_t col) const;
  bool hidden_column(uint16_t col) const;
  const std::map<uint32_t, RowDimension>& rows() const noexcept { return rows_; }
  const std::map<uint16_t, ColumnDimension>& columns() const noexcept { return cols_; }
  double default_height() const noexcept { return default_height_; }
  double default_width() const noexcept { return default_width_; }

  // Where the records this sheet makes come from: an arena of its own (made with the first of
  // them), dropped whole with the sheet.
  SheetArena& arena() noexcept {
    if (!arena_) {
      arena_ = SheetArena::create();
      table_.set_owner(arena_);
    }
    return *arena_;
  }

  // A copy of the whole record, its cells and comments shared with this sheet.
  Handle<Sheet> copy() const;
  // Notes `c`, just filed into the table by a caller that fills it directly (a snapshot read
  // in row-major order), in the creation order: while every record comes after the previous
  // one, that order is the sorted list and no sort is needed.
  void note_filed(Cell* c) { note_inserted(c); }
  // note_filed() for many records at once, in their creation order, by a caller that knows
  // whether their coordinates strictly increase in row-major order (`in_order`): the records
  // themselves are not read again.
  void note_filed_all(std::span<const std::span<Cell* const>> blocks, bool in_order);

 private:
  Sheet(const Sheet& src);
  void drop_sorted() noexcept;

  std::string name_, state_;
  std::vector<MergeCell> merges_;
  CellTable table_;
  std::map<uint32_t, RowDimension> rows_;
  std::map<uint16_t, ColumnDimension> cols_;
  double default_height_ = kDefaultRowHeight;
  double default_width_ = kDefaultColumnWidth;
  std::vector<Handle<Comment>> comments_;
  SheetArena* arena_ = nullptr;  // the owner's count, closed when the sheet goes

  // The sorted cell list of the current cell table, made once per version of the table: by the
  // first reader that needs it, published with one compare-and-swap (a reader that loses the race
  // drops its own list). Snapshot sheets are read by many threads at once; no lock is held while
  // sorting, so a fork() in the middle leaves the child nothing to wait for.
  SortedCells make_sorted() const;
  mutable std::atomic<const SortedCells*> sorted_{nullptr};

  // Set on a sheet once a copy shares its records, and on the copy: its table then counts itself
  // out of each record's filings when it drops one.
  mutable bool shares_records_ = false;

  // Reports are written row by row: while every new cell comes after the previous one in
  // row-major order, the cells in order of creation are the sorted list, and sorting costs
  // nothing. The first cell out of order (or any deletion) drops this record for good.
  void note_inserted(Cell* c);
  void forget_order() noexcept;
  PageVector<Cell*> order_;
  uint64_t last_key_ = 0;
  bool in_order_ = true;
};

using SheetHandle = Handle<Sheet>;

// Sorts cells by row, then column (coordinates are unique within one table).
void sort_cells(std::vector<Cell*>& cells);

}  // namespace tbx
