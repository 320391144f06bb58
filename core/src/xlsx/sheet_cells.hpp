#pragma once
// The cells of a worksheet: records (or cells a caller prepared) turned into what is written,
// checked in stretches, and rendered stretch by stretch into row and cell elements. A stretch
// may be rendered on any thread while the thread that owns the records waits.
#include <cstdint>
#include <span>
#include <vector>

#include "json/buffer.hpp"
#include "xlsx/sheet_plan.hpp"

namespace tbx::xlsx {

// What the check learns of one stretch of cells.
struct StretchScan {
  uint64_t shared = 0;   // texts for the shared string table
  uint32_t last_row = 0; // row of the last written cell, 0 when none
  uint16_t last_col = 0; // and its column
  uint32_t min_row = UINT32_MAX, max_row = 0;
  uint16_t min_col = UINT16_MAX, max_col = 0;
  CellError error;
};

struct RecordCells {
  std::span<Cell* const> cells;
  const StyleTable* styles;
  size_t size() const noexcept { return cells.size(); }
  OutCell operator()(size_t i, char* buf) const noexcept;  // buf: kMaxNumberText bytes
  // What the check needs of cell i: a date-time is only marked as written.
  OutCell checked(size_t i) const noexcept;
};

struct PreparedCells {
  const std::vector<OutCell>* cells;
  size_t size() const noexcept { return cells->size(); }
  OutCell operator()(size_t i, char*) const noexcept { return (*cells)[i]; }
  OutCell checked(size_t i) const noexcept { return (*cells)[i]; }
};

// Where the cells before a stretch left off: the row whose element is open (0: none) and the
// column of its last cell.
struct OpenRow {
  uint32_t row = 0;
  uint16_t col = 0;
};

// Checks cells [b, e): the first that cannot be written, the texts for the shared string
// table, and where the written cells lie.
template <class Get>
void scan_stretch(const Get& get, size_t b, size_t e, StretchScan& s) noexcept;

// The cell elements of cells [b, e), with the row elements they open and close. The texts that
// go to the shared string table take indexes from `shared_index` on and their entries are
// appended to `shared`.
template <class Get>
void put_stretch(json::Buffer& out, json::Buffer& shared, const Get& get, size_t b, size_t e,
                 OpenRow open, uint64_t shared_index, const std::vector<RowRecord>& rows);

// Row records without cells in rows (after, before): empty row elements.
void put_bare_rows(json::Buffer& out, const std::vector<RowRecord>& rows, uint32_t after,
                   uint32_t before);

}  // namespace tbx::xlsx
