#pragma once
// The records of one large snapshot sheet, made side by side in chunks that the sheet's table
// owns and dropped all at once with it: no record is freed on its own, so dropping a sheet of a
// million cells costs a few dozen chunk returns, not a million releases. Texts longer than a
// record holds inline are kept in the arena too.
//
// Counting: the table that files the arena's records holds the arena's first count and no count
// on the records themselves. A handle elsewhere (a ReadableCell, a search result, another
// table) counts on its record as usual, and a record whose count leaves zero takes a count on
// the arena (Cell::retain), which it gives back when its count returns to zero. So the arena
// lives while its table or any record of it is held.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "structs/cell.hpp"
#include "structs/value.hpp"
#include "utils/allocator.hpp"

namespace tbx {

// The fields of one cell, as a source hands them over. The views need to stay valid only until
// the record is made from them.
struct CellFields {
  uint32_t row;
  uint16_t col;
  bool has_value;
  bool has_formula;
  std::string_view value, formula, data_type;
  ParsedValue parsed;               // set by read_value()
  DataType code = DataType::Other;  // set by read_value(): Other for a text of its own

  // The value a record of these fields holds (a value of data type "s" is kept as text, any
  // other is read by the value-from-text rule) and the code of the data type.
  void read_value() noexcept;
};

class CellArena {
 public:
  static CellArena* create() noexcept;  // count 1: the table's
  static CellArena* of(const Cell* c) noexcept { return memory::chunk_owner<CellArena>(c); }

  void retain() noexcept { n_.fetch_add(1, std::memory_order_relaxed); }
  void release() noexcept {
    if (n_.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy();
  }

  // A new record of `f` (whose value has been read), at count zero: the caller files it in the
  // table that holds this arena.
  Cell* make(const CellFields& f) noexcept;
  // Counts the records made so far in Cell::live().
  void publish() noexcept;

  // Records alive in all arenas (for leak checks).
  static size_t live() noexcept;

 private:
  CellArena() = default;
  ~CellArena() = default;
  void destroy() noexcept;
  void next_chunk() noexcept;
  std::string_view keep_text(std::string_view s) noexcept;

  std::atomic<uint32_t> n_{1};
  std::vector<void*> chunks_;
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::vector<char*> text_blocks_;
  char* text_next_ = nullptr;
  char* text_end_ = nullptr;
  std::vector<Cell*> with_extras_;  // records that own heap fields (formula, other data type)
  size_t made_ = 0, published_ = 0;
};

}  // namespace tbx
