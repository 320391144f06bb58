#include "xlsx/sheet_records.hpp"

namespace tbx::xlsx {

SheetHandle make_snapshot_sheet(std::string_view name, std::string_view state, std::vector<Cell*>& cells,
                                std::vector<MergeCell> merges) {
  auto sheet = SheetHandle::adopt(new Sheet(name, state));
  CellTable& table = sheet->table();  // not yet visible to any other thread
  table.reserve(cells.size());
  constexpr size_t kLag = 16;  // slots prefetched a few records ahead of their insert
  const size_t n = cells.size();
  for (size_t i = 0; i < n; ++i) {
    if (i + kLag < n) table.prefetch_home(cells[i + kLag]->row(), cells[i + kLag]->column());
    table.insert_or_replace(cells[i]);
    sheet->note_filed(cells[i]);
  }
  cells.clear();
  sheet->merge_cells() = std::move(merges);
  return sheet;
}

}  // namespace tbx::xlsx
