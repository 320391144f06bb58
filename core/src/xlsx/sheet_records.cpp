#include "xlsx/sheet_records.hpp"

#include <algorithm>

namespace tbx::xlsx {

std::vector<Cell*> CellList::take_all() {
  std::vector<Cell*> all;
  all.reserve(size_);
  for (PageVector<Cell*>& b : blocks_) {
    all.insert(all.end(), b.begin(), b.end());
    b.discard();
  }
  blocks_.clear();
  size_ = 0;
  return all;
}

void CellList::assign(const std::vector<Cell*>& cells) {
  forget();
  for (Cell* c : cells) push_back(c);
}

SheetHandle make_snapshot_sheet(std::string_view name, std::string_view state, CellList& cells,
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
  for (PageVector<Cell*>& block : cells.blocks()) {
    for (Cell* c : block) {
      entries.push_back(table.entry(c, c->row(), c->column()));
      sheet->note_filed(c);
      if (entries.size() == kBatch) table.file_entries(entries);
    }
    block.discard();  // its records are in the entries or filed
  }
  if (!entries.empty()) table.file_entries(entries);
  cells.forget();
  sheet->merge_cells() = std::move(merges);
  return sheet;
}

}  // namespace tbx::xlsx
