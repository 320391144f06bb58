#pragma once
// The one place where the reader makes snapshot sheets: a new sheet with its name and state,
// its cell records filed in document order (a later cell at one coordinate replaces an earlier
// one) and its merged ranges.
#include <string_view>
#include <vector>

#include "structs/sheet.hpp"

namespace tbx::xlsx {

// Takes over the count of every record in `cells` (the vector is left empty).
SheetHandle make_snapshot_sheet(std::string_view name, std::string_view state, std::vector<Cell*>& cells,
                                std::vector<MergeCell> merges);

}  // namespace tbx::xlsx
