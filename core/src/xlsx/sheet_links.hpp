#pragma once
// Hyperlinks of a worksheet, applied to its cells the way spreadsheet readers show them: a cell
// that holds no value (no cell at all, or a formula without a cached result) takes the link's
// target, or its location within the workbook, as its text. A link on a range gives that text to
// every cell of the range outside the merged ranges' covered parts; a link on a single covered
// cell goes to the top left cell of its merged range.
#include <map>
#include <string>
#include <vector>

#include "structs/cell.hpp"
#include "structs/sheet.hpp"
#include "xlsx/sheet_records.hpp"

namespace tbx::xlsx {

struct SheetLink {
  std::string ref, id, location;
  bool has_location = false;
};

// `targets`: relationship id to target, from the sheet's relationships. `cells` gains the cells
// made for links (new records, one count each); `uncached` lists the formula cells without a
// cached result among `cells`.
void apply_links(const std::vector<SheetLink>& links, const std::map<std::string, std::string>& targets,
                 const std::vector<MergeCell>& merges, const std::vector<Cell*>& uncached,
                 CellList& cells);

}  // namespace tbx::xlsx
