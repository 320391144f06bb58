#include "xlsx/sheet_records.hpp"

#include <algorithm>

#include "utils/page_vector.hpp"

namespace tbx::xlsx {

SheetHandle make_snapshot_sheet(std::string_view name, std::string_view state, std::vector<Cell*>& cells,
                                std::vector<MergeCell> merges) {
  auto sheet = SheetHandle::adopt(new Sheet(name, state));
  CellTable& table = sheet->table();  // not yet visible to any other thread
  table.reserve(cells.size());
  // Filed in batches, each region by region of the table (see CellTable::file_entries): the
  // entries of a batch, not of the whole sheet, are held at once. Noted in order, so that a
  // sheet read in row-major order needs no sort.
  constexpr size_t kBatch = size_t{1} << 16;
  PageVector<CellTable::Entry> entries;
  entries.reserve(std::min(cells.size(), kBatch));
  for (Cell* c : cells) {
    entries.push_back(table.entry(c, c->row(), c->column()));
    sheet->note_filed(c);
    if (entries.size() == kBatch) table.file_entries(entries);
  }
  if (!entries.empty()) table.file_entries(entries);
  std::vector<Cell*>().swap(cells);
  sheet->merge_cells() = std::move(merges);
  return sheet;
}

}  // namespace tbx::xlsx
