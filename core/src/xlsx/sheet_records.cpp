#include "xlsx/sheet_records.hpp"

#include <algorithm>
#include <span>

#include "search/pool.hpp"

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
  in_order_ = true;
  return all;
}

void CellList::assign(const std::vector<Cell*>& cells) {
  forget();
  for (Cell* c : cells) push_back(c);
}

SheetHandle make_snapshot_sheet(std::string_view name, std::string_view state, CellList& cells,
                                std::vector<MergeCell> merges) {
  auto sheet = SheetHandle::adopt(new Sheet(name, state));
  // Filed all at once (see CellTable::file_records), which lets the table write itself region
  // by region; noted in order, so that a sheet read in row-major order needs no sort.
  std::vector<std::span<Cell* const>> blocks;
  blocks.reserve(cells.blocks().size());
  size_t n = 0;
  for (PageVector<Cell*>& block : cells.blocks()) {
    blocks.emplace_back(block.data(), block.size());
    n += block.size();
  }
  sheet->note_filed_all(blocks, cells.in_order());
  sheet->table().size_for_filing(n);  // not yet visible to any other thread
  sheet->table().file_records(blocks, &pool::detail::run_chunks);
  cells.forget();
  sheet->merge_cells() = std::move(merges);
  return sheet;
}

}  // namespace tbx::xlsx
