// Hooks for the snapshot build and the cell table under it: the switch between the fast and the
// public reads of source cells, and what a test needs to attack a table's hash as if it knew the
// seed (the seed itself, coordinates that all start probing in one window, and the outcome).
#include "binding/function.hpp"
#include "structs/cell_table.hpp"
#include "structs/readable/readable_sheet.hpp"
#include "structs/readable/snapshot.hpp"
#include "testing/testing.hpp"

namespace tbx::py {
namespace {

// Turns the fast reads of source cells on or off; gives back whether they were on.
bool set_fast_reads(StrictBool on) {
  const bool was = snapshot_fast_reads();
  set_snapshot_fast_reads(on.v);
  return was;
}

// The seed the next cell table draws (None: a random one, as always).
void set_next_table_seed(Optional<Int32> seed) {
  CellTable::set_next_seed_for_tests(seed.v ? std::optional<uint64_t>(static_cast<uint32_t>(*seed.v)) : std::nullopt);
}

// `count` coordinates, all columns 8 to 15 of rows from 1 up, whose probes start in the first
// `window` slots of a table of `capacity` slots keyed with `seed`.
PyObject* crafted_coordinates(Int32 count, Int32 capacity, Int32 window, Int32 seed) {
  Ref out = steal(PyList_New(0));
  if (!out) return nullptr;
  const size_t cap = static_cast<size_t>(capacity.v), win = static_cast<size_t>(window.v);
  const uint64_t key = static_cast<uint32_t>(seed.v);
  int32_t made = 0;
  for (uint32_t row = 1; made < count.v && row != 0; ++row) {
    if (CellTable::home_for_tests(row, 8, cap, key) >= win) continue;
    for (uint16_t col = 8; col < 16 && made < count.v; ++col, ++made) {
      Ref pair = steal(Py_BuildValue("(kI)", static_cast<unsigned long>(row), unsigned{col}));
      if (!pair || PyList_Append(out.get(), pair.get()) < 0) return nullptr;
    }
  }
  return out.release();
}

// (cells, longest distance of a record from its home slot, times the table drew a new seed).
PyObject* table_stats(Instance<ReadableSheetObject> sheet) {
  const Sheet& s = *sheet.v->p;
  const CellTable& t = s.table();
  return Py_BuildValue("(nnn)", static_cast<Py_ssize_t>(t.size()), static_cast<Py_ssize_t>(t.longest_probe()),
                       static_cast<Py_ssize_t>(t.reseeds()));
}

// The slots of a snapshot's cell table of n records.
size_t table_capacity(Int32 n) { return CellTable::capacity_for_filing(static_cast<size_t>(n.v < 0 ? 0 : n.v)); }

PyMethodDef hooks[] = {
    function<"set_snapshot_fast_reads(on)", &set_fast_reads>(),
    function<"set_next_table_seed(seed)", &set_next_table_seed>(),
    function<"crafted_coordinates(count, capacity, window, seed)", &crafted_coordinates>(),
    function<"table_stats(sheet)", &table_stats>(),
    function<"table_capacity(n)", &table_capacity>(),
    {},
};

}  // namespace

PyMethodDef* snapshot_hooks() { return hooks; }

}  // namespace tbx::py
