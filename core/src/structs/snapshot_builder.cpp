/*
 * Carries out the builder: the constructor picks arena records filed at the end, or pooled records
 * filed one by one, by the expected count, and finish() completes filing before the sheet is
 * handed out.
 */
#include "structs/snapshot_builder.hpp"

namespace tbx {

Cell* SnapshotBuilder::pooled_cell(const CellFields& f) noexcept {
  Cell* c = Cell::create(f.row, f.col);
  if (f.has_value) c->set_parsed(f.parsed, f.value);
  if (f.has_formula) c->set_formula(f.formula);
  // A code of Other stores the data type's text as given instead of a code.
  if (f.code != DataType::Other) c->set_data_type(f.code);
  else c->set_data_type_text(f.data_type);
  return c;
}

SnapshotBuilder::SnapshotBuilder(std::string_view name, std::string_view state, size_t expected) noexcept
    : sheet_(SheetHandle::adopt(new Sheet(name, state))), table_(&sheet_->table()) {
  if (expected >= kArenaFrom) {
    arena_ = CellArena::create();
    table_->adopt_arena(arena_);
    filer_.emplace(*table_, expected);
  } else {
    table_->size_for_filing(expected);
  }
}

void SnapshotBuilder::set_merges(std::vector<MergeCell> merges) noexcept {
  sheet_->merge_cells() = std::move(merges);
}

SheetHandle SnapshotBuilder::finish() noexcept {
  // Arena records are filed only here, so this comes before publish() and before the sheet leaves.
  if (filer_) filer_->finish();
  if (arena_) arena_->publish();
  return std::move(sheet_);
}

}  // namespace tbx
