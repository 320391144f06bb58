#pragma once
// Making a snapshot sheet: an immutable Sheet built from cells handed over one by one, from any
// source (Python objects, a file reader). Use from engine code:
//
//   SnapshotBuilder b("Data", "visible", expected_cells);  // expected: sizes the table
//   CellFields f{};
//   f.row = 1; f.col = 2;
//   f.has_value = true; f.value = "42";  // text; or set f.parsed and f.code yourself
//   f.data_type = "n";
//   f.read_value();                      // "s" keeps the text, anything else reads it
//   b.add(f);                            // copies what f views: the views may die right after
//   b.set_merges(std::move(merges));     // optional
//   SheetHandle sheet = b.finish();      // complete; never changed afterwards
//
// Cells are filed in the order they are added, so of several cells at one coordinate the last
// wins. A builder dropped without finish() releases everything it made. One thread at a time;
// nothing is shared with another thread until finish() returns the sheet.
//
// Sheets of kArenaFrom cells or more keep their records in a CellArena (dropped whole with the
// sheet) and file them all at once at the end (CellTable::Filer); smaller ones take records from
// the process-wide cell pool and file each as it is added.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "structs/cell_arena.hpp"
#include "structs/sheet.hpp"

namespace tbx {

class SnapshotBuilder {
 public:
  static constexpr size_t kArenaFrom = 4096;

  SnapshotBuilder(std::string_view name, std::string_view state, size_t expected) noexcept;
  SnapshotBuilder(const SnapshotBuilder&) = delete;
  SnapshotBuilder& operator=(const SnapshotBuilder&) = delete;

  // At most `expected` cells are added (more are filed too, the slow way).
  [[gnu::always_inline]] void add(const CellFields& f) noexcept {
    if (arena_) {
      arena_->make(f);
      filer_->add(f.row, f.col);
    } else {
      table_->insert_or_replace(pooled_cell(f));
    }
  }
  void set_merges(std::vector<MergeCell> merges) noexcept;
  SheetHandle finish() noexcept;

 private:
  // A record of the process-wide pool (count 1) holding the fields of `f`.
  static Cell* pooled_cell(const CellFields& f) noexcept;

  SheetHandle sheet_;
  CellTable* table_;
  CellArena* arena_ = nullptr;  // held by the table
  std::optional<CellTable::Filer> filer_;  // with the arena
};

}  // namespace tbx
