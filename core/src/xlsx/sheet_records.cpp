#include "xlsx/sheet_records.hpp"

#include "utils/page_vector.hpp"

namespace tbx::xlsx {

SheetHandle make_snapshot_sheet(std::string_view name, std::string_view state, std::vector<Cell*>& cells,
                                std::vector<MergeCell> merges) {
  auto sheet = SheetHandle::adopt(new Sheet(name, state));
  CellTable& table = sheet->table();  // not yet visible to any other thread
  table.reserve(cells.size());
  // Filed together, region by region of the table (see CellTable::file_entries); noted in
  // order, so that a sheet read in row-major order needs no sort.
  PageVector<CellTable::Entry> entries;
  entries.reserve(cells.size());
  for (Cell* c : cells) {
    entries.push_back(table.entry(c, c->row(), c->column()));
    sheet->note_filed(c);
  }
  table.file_entries(entries);
  cells.clear();
  sheet->merge_cells() = std::move(merges);
  return sheet;
}

}  // namespace tbx::xlsx
