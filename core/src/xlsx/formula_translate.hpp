#pragma once
// Shared formulas: a sheet stores the formula once, in its first cell, and the other cells of
// the group refer to it. Each of them shows the first cell's formula moved by the offset between
// the two cells: relative row and column references shift, absolute ones ($A$1) stay. The
// formula is cut into tokens (operands, functions, operators, strings, white space) and only
// reference operands are rewritten; the rest is copied (a run of white space as its first
// character), so the text is laid out the same way for every cell of the group.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tbx::xlsx {

class FormulaTranslator {
 public:
  // `formula` with its leading '=', defined at (row, col). False (with `error`) when the
  // formula cannot be cut into tokens.
  bool init(std::string_view formula, int64_t row, int64_t col, std::string& error);
  // The formula as it shows at (row, col). False (with `error`) when a reference would move
  // outside the sheet.
  bool translate(int64_t row, int64_t col, std::string& out, std::string& error) const;

 private:
  struct Token {
    std::string value;
    bool reference;  // an operand other than a string, error value or logical value
  };
  std::vector<Token> tokens_;
  int64_t row_ = 0, col_ = 0;
  bool literal_ = false;
};

// The column number of letters A to ZZZ in either case (1 to 18278), or 0.
int64_t column_number(std::string_view letters) noexcept;

// A cell reference "B12" as (row, column): letters (1 to 3), then the row as Python's int()
// reads it. False when it is no such reference.
bool read_coordinate(std::string_view ref, int64_t& row, int64_t& col) noexcept;

}  // namespace tbx::xlsx
