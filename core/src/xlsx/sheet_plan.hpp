#pragma once
// What the .xlsx writer writes: each sheet's layout, its cells (a sheet's records or cells a
// caller prepared), the style table, and the first cell that cannot be written.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "structs/cell.hpp"

namespace tbx::xlsx {

inline constexpr uint32_t kMaxRows = 1'048'576;
inline constexpr uint16_t kMaxColumns = 16'384;
inline constexpr size_t kMaxTextUnits = 32'767;

enum class CellKind : uint8_t { Blank, Text, Number, Integer, Bool };

// One cell as it is written: value, style and formula resolved.
struct OutCell {
  uint32_t row = 0;  // 1-based
  uint16_t col = 0;
  CellKind kind = CellKind::Blank;
  bool has_formula = false;
  bool styled = false;     // has a style id: a blank styled cell is still written
  bool bad_style = false;  // a style id the style table lacks
  uint32_t xf = 0;         // cell format index, 0 for the default
  bool boolean = false;
  double number = 0;
  int64_t integer = 0;
  std::string_view text;
  std::string_view formula;  // without a leading '='
};

// Style ids and their cell format indexes: (plain, for date-times).
struct StyleTable {
  bool enabled = false;  // false: style ids are not rendered
  uint32_t date_xf = 0;  // the date format of date-time cells without a style
  std::unordered_map<std::string, std::pair<uint32_t, uint32_t>> ids;
};

struct RowRecord {
  uint32_t row;
  double height;  // points as stored; NaN for none
  bool hidden;
};

struct ColumnSpan {
  uint16_t first, last;
  double width;  // characters as stored; NaN for none
  bool hidden;
};

struct MergeRange {
  uint32_t r1, r2;
  uint16_t c1, c2;
};

struct CommentRecord {
  uint32_t row;
  uint16_t col;
  std::string_view text, author;
};

enum class SheetState : uint8_t { Visible, Hidden, VeryHidden };

struct SheetPlan {
  std::string_view name;
  SheetState state = SheetState::Visible;
  double default_height = 0;  // NaN: none
  std::vector<RowRecord> rows;     // sorted by row
  std::vector<ColumnSpan> columns; // sorted, not overlapping
  std::vector<MergeRange> merges;  // normalised
  std::vector<CommentRecord> comments;
  // The cells, sorted by row and column: either records (a sheet's sorted list, which the caller
  // holds) or cells prepared by the caller.
  std::span<Cell* const> records;
  std::vector<OutCell> prepared;
  bool from_records = false;
};

// The first cell that cannot be written, in sheet, then cell order.
struct CellError {
  enum Kind : uint8_t { None, OutsideGrid, TextTooLong, UnknownStyle } kind = None;
  size_t sheet = 0;
  uint32_t row = 0;
  uint16_t col = 0;
  std::string style;
};

// UTF-16 code units of a UTF-8 text, the way spreadsheets count characters.
size_t utf16_units(std::string_view s) noexcept;

}  // namespace tbx::xlsx
