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
#include <algorithm>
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
  // table that holds this arena. The usual cell (a short text, an integer or a decimal, no
  // formula, a data type of its own code) is made here, inline in the caller's loop.
  [[gnu::always_inline]] Cell* make(const CellFields& f) noexcept {
    const Kind k = f.has_value ? f.parsed.kind : Kind::Empty;
    const bool usual = next_ != end_ && !f.has_formula && f.code != DataType::Other &&
                       (k == Kind::Empty || k == Kind::Integer || k == Kind::Number ||
                        (k == Kind::Text && f.value.size() <= kInlineText));
    if (!usual) [[unlikely]] return make_other(f);
    Cell* c = new (next_++) Cell(f.row, f.col, Cell::kInArena);
    ++made_;
    if (k == Kind::Text) new (&c->v_.text) TextBox(f.value);
    else if (k == Kind::Integer) c->v_.integer = f.parsed.integer;
    else if (k == Kind::Number) c->set_number_bytes(f.parsed.number);
    c->kind_ = k;
    c->bits_ = static_cast<uint8_t>(f.code);  // no filings yet
    return c;
  }
  // Records made, counted from 0 in the order made, and numbered by their chunk and their place
  // in it (chunk << kPlaceBits | place). The record of a number:
  static constexpr unsigned kPlaceBits = 13;
  Cell* record(uint64_t id) const noexcept { return record_in(first_.data(), id); }
  // The same from the first record of each chunk (chunk_records()), for a loop that keeps them
  // at hand.
  static Cell* record_in(Cell* const* chunk_records, uint64_t id) noexcept {
    return chunk_records[id >> kPlaceBits] + (id & ((uint64_t{1} << kPlaceBits) - 1));
  }
  Cell* const* chunk_records() const noexcept { return first_.data(); }
  size_t made() const noexcept { return made_; }
  // f(i, id, record) for every record made, in the order made (i counts them from 0).
  template <class F>
  void for_each_made(F&& f) const {
    for (size_t k = 0, i = 0; k < first_.size(); ++k) {
      const size_t here = std::min(made_ - i, kPerChunk);
      for (size_t p = 0; p < here; ++p, ++i) f(i, uint64_t{k} << kPlaceBits | p, first_[k] + p);
    }
  }
  // Counts the records made so far in Cell::live().
  void publish() noexcept;

  // Records alive in all arenas (for leak checks).
  static size_t live() noexcept;

 private:
  CellArena() = default;
  ~CellArena() = default;
  void destroy() noexcept;
  void next_chunk() noexcept;
  Cell* make_other(const CellFields& f) noexcept;
  std::string_view keep_text(std::string_view s) noexcept;
  static constexpr size_t kInlineText = 15;  // what a TextBox holds inline

  // Each chunk starts with the address of its arena, on a line of its own; records follow.
  static constexpr size_t kHeader = 64;
  static constexpr size_t kPerChunk = (memory::kArenaChunk - kHeader) / sizeof(Cell);
  static_assert(kPerChunk < (size_t{1} << kPlaceBits));

  std::atomic<uint32_t> n_{1};
  std::vector<Cell*> first_;  // the first record of each chunk
  Cell* next_ = nullptr;
  Cell* end_ = nullptr;
  std::vector<char*> text_blocks_;
  char* text_next_ = nullptr;
  char* text_end_ = nullptr;
  std::vector<Cell*> with_extras_;  // records that own heap fields (formula, other data type)
  size_t made_ = 0, published_ = 0;
};

}  // namespace tbx
