#pragma once
#include "binding/types.hpp"
#include "structs/cell.hpp"

namespace tbx::py {

// One cell of a write-side sheet.
struct CellObject : PyClass<CellObject, CellHandle> {
  static constexpr const char* kClassName = "Cell";
  static const ClassSpec& spec();
  // Dropped under the interpreter lock: a record of an open sheet arena gives the arena's count
  // back to its spare store (Cell::release_calling), without an atomic operation on the arena.
  static void let_go(CellHandle& h) noexcept {
    if (Cell* c = h.detach()) c->release_calling();
  }
};

}  // namespace tbx::py
