#pragma once
// The cell record: coordinate, typed value, formula, data type code, style and hidden value.
// Shared by handles (a sheet's cell table, Python objects, search results), read and changed as
// core/README.md's concurrency model says, and 36 bytes long: a report holds millions of them.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "structs/handle.hpp"
#include "structs/text_box.hpp"
#include "structs/value.hpp"
#include "utils/coords.hpp"

namespace tbx {

// The data type code a cell carries. The first six are the codes values and operations set;
// any other text (snapshots copy theirs verbatim) is kept in the cell's extras.
enum class DataType : uint8_t { General, S, N, B, D, F, Other };

DataType data_type_of(Kind k) noexcept;
std::string_view data_type_text(DataType d) noexcept;
// The code of a known data type text ("General", "s", "n", "b", "d", "f"), or none. Decoded by
// length and bytes, inline: it runs once per snapshot cell.
inline std::optional<DataType> data_type_code(std::string_view d) noexcept {
  if (d.size() == 1) {
    switch (d[0]) {
      case 's': return DataType::S;
      case 'n': return DataType::N;
      case 'b': return DataType::B;
      case 'd': return DataType::D;
      case 'f': return DataType::F;
      default: return std::nullopt;
    }
  }
  if (d.size() == 7 && std::memcmp(d.data(), "General", 7) == 0) return DataType::General;
  return std::nullopt;
}

// The fields few cells carry, allocated on first use.
struct CellExtras {
  bool has_formula = false, has_style = false, has_hidden_value = false;
  uint32_t more_filings = 0;  // filings beyond what the record's own bits count
  std::string formula, style, hidden_value, data_type;
};

class SheetArena;

class Cell {
 public:
  // A new record (count 1) holding Empty with data type General.
  static Cell* create(uint32_t row, uint16_t col) noexcept;
  // n new records (count 1, Empty, data type General, at row 0 and column 0, for move_to()),
  // made with one call to the allocator.
  static void create_many(size_t n, Cell** out) noexcept;
  // Texts longer than a record holds inline go, in every write below that takes a store, to
  // that store when one is given (store_for()), elsewhere to the heap.
  // A new record with the same fields as this one, at another coordinate (count 1).
  Cell* clone_at(uint32_t row, uint16_t col) const noexcept;

  // Records made in an arena (a snapshot's CellArena, or a write-side sheet's SheetArena) count
  // only the handles outside their owner's table, below mark bits (kInArena, and kInSheetArena
  // for a sheet's); the first of those handles also keeps the arena (and so the record) alive.
  // The owner's table files such a record by a bit (kFiled), not by a count. Any other record is
  // never retained at count zero: its count includes every table that files it.
  void retain() const noexcept {
    const uint32_t before = rc_.increment();
    if (before >= kInArena && (before & kHandles) == 0) retain_arena(before);
  }
  void release() const noexcept;
  // Handles of the calling thread (core/README.md) on records of a SheetArena, which take and
  // give back the arena's count from its spare store (SheetArena::take_count) rather than by an
  // atomic operation on it. hold_fresh: the first handle on a record `arena` has just made and
  // only its table files (no other thread can see the count yet, so it is set, not added to).
  // retain_calling: a handle taken by the calling thread of the sheet whose arena is `arena`
  // (null when it has none). release_calling: a handle dropped under the interpreter lock (a
  // Python object's), which no arena's close() can run beside.
  void hold_fresh(SheetArena* arena) noexcept;
  void retain_calling(SheetArena* arena) const noexcept {
    const uint32_t before = rc_.increment();
    if (before >= kInArena && (before & kHandles) == 0) {
      if (made_by(arena)) take_arena_count(arena);
      else retain_arena(before);
    }
  }
  void release_calling() const noexcept;
  // Whether this record was made by `arena` (whose owner's table files it by a bit). Inline: a
  // sheet's table asks it of every record it files. The arena is named in the first bytes of
  // the chunk the record lies in (SheetArena::of).
  bool made_by(const SheetArena* arena) const noexcept {
    if (!(rc_.count() & kInSheetArena)) return false;
    const uintptr_t chunk = reinterpret_cast<uintptr_t>(this) & ~(uintptr_t{memory::kArenaChunk} - 1);
    return *reinterpret_cast<const SheetArena* const*>(chunk) == arena;
  }
  // The owner's table stops filing this record of its SheetArena: the record goes now unless a
  // handle still holds it.
  void unfile() noexcept;
  // Releases cells[0..n), each once, as a table that files them all does when it is dropped:
  // the records freed return to the pool together, to be handed out again in the order given.
  static void release_many(Cell* const* cells, size_t n) noexcept;

  // --- Reads ---
  uint32_t row() const noexcept { return row_; }
  uint16_t column() const noexcept { return col_; }
  Coordinate coordinate() const noexcept { return {row_, col_}; }
  Kind kind() const noexcept { return kind_; }
  DataType data_type() const noexcept { return static_cast<DataType>(bits_ & kTypeMask); }
  std::string_view data_type_text() const noexcept;
  double number() const noexcept {
    double d;
    std::memcpy(&d, v_.number, sizeof d);
    return d;
  }
  int32_t integer() const noexcept { return v_.integer; }
  bool boolean() const noexcept { return v_.boolean; }
  const DateTime& datetime() const noexcept { return v_.datetime; }
  std::string_view text() const noexcept { return v_.text.view(); }
  const std::string* formula() const noexcept {
    const CellExtras* e = extras_ptr();
    return e && e->has_formula ? &e->formula : nullptr;
  }
  const std::string* style() const noexcept {
    const CellExtras* e = extras_ptr();
    return e && e->has_style ? &e->style : nullptr;
  }
  const std::string* hidden_value() const noexcept {
    const CellExtras* e = extras_ptr();
    return e && e->has_hidden_value ? &e->hidden_value : nullptr;
  }
  bool is_formula() const noexcept { return formula() && data_type() == DataType::F; }

  // The display text of the value: a view of the text itself for Text, otherwise formatted
  // into buf (at least kMaxNumberText bytes). Valid while the record is unchanged.
  std::string_view display(char* buf) const noexcept;

  // --- Writes ---
  // value rule; formula cleared
  void set_from_text(std::string_view text, memory::TextStore* store = nullptr) noexcept;
  // Text as given, no value rule
  void set_text(std::string_view text, memory::TextStore* store = nullptr) noexcept;
  void set_number(double v) noexcept;
  void set_integer(int32_t v) noexcept;
  void set_bool(bool v) noexcept;
  void set_datetime(const DateTime& v) noexcept;
  // no formula change
  void set_parsed(const ParsedValue& v, std::string_view text, memory::TextStore* store = nullptr) noexcept;
  void set_formula(std::string_view f) noexcept;          // data type becomes "f"
  void set_style(std::string_view s) noexcept;
  void set_hidden_value(std::string_view s) noexcept;
  void set_data_type(DataType d) noexcept;
  void set_data_type_text(std::string_view d) noexcept;   // any text; the known codes compactly
  void move_to(uint32_t row, uint16_t col) noexcept { row_ = row; col_ = col; }

  // The sheet text store a long text written into this record goes to: its SheetArena's for a
  // record made by one (so the arena takes it all back at once), none (the heap) for others.
  memory::TextStore* store_for(std::string_view text) const noexcept;

  // How many cell tables besides one file this record (a sheet copy shares its records with its
  // source). A record filed elsewhere must not change its coordinate in place: the other table
  // files it under the old one. Counted in the spare bits of the data type byte; past their
  // range the rest is kept in the extras.
  uint32_t other_filings() const noexcept {
    const uint32_t n = bits_ >> kFilingShift;
    return n < kFilingsInline ? n : n + extras_ptr()->more_filings;
  }
  void add_filing() noexcept;
  void drop_filing() noexcept;

  // Records alive in the process (for leak checks).
  static size_t live() noexcept;

 private:
  friend class CellArena;
  friend class SheetArena;
  // Mark bits in the count, above the handles.
  static constexpr uint32_t kInArena = 0x80000000u;       // made by an arena
  static constexpr uint32_t kInSheetArena = 0x40000000u;  // ... by a SheetArena
  static constexpr uint32_t kFiled = 0x20000000u;         // ... and its owner's table files it
  static constexpr uint32_t kHandles = kFiled - 1;
  void retain_arena(uint32_t count) const noexcept;
  static void take_arena_count(SheetArena* arena) noexcept;
  void release_in_arena(uint32_t count) const noexcept;
  // Lists a record of a SheetArena that holds memory of its own (extras, a text on the heap),
  // so that the arena frees it when it goes.
  void note_outside() noexcept;
  Cell(uint32_t row, uint16_t col) noexcept;
  Cell(uint32_t row, uint16_t col, uint32_t count) noexcept : rc_(count), row_(row), col_(col) {}
  ~Cell();
  void clear_value() noexcept;
  void set_kind_code(Kind k) noexcept;
  template <class Assign>
  void set_typed(Kind k, Assign assign) noexcept;
  void clear_formula() noexcept {
    if (CellExtras* e = extras_ptr()) e->has_formula = false;
  }
  CellExtras& extras() noexcept;

  static constexpr uint8_t kTypeMask = 0x07;
  static constexpr int kFilingShift = 3;
  static constexpr uint32_t kFilingsInline = 0xFF >> kFilingShift;  // the top value: see extras

  RefCount rc_;
  uint32_t row_;
  uint16_t col_;
  Kind kind_ = Kind::Empty;
  uint8_t bits_ = 0;
  // The record needs only 4-byte alignment, so that it is 36 bytes rather than the 40 an 8-byte
  // member would pad it to: the double and the extras pointer are kept as bytes and copied in
  // and out (one unaligned move each on the machines tabrix runs on).
  union Payload {
    unsigned char number[sizeof(double)];
    int32_t integer;
    bool boolean;
    DateTime datetime;
    TextBox text;
    Payload() : number{} {}
    ~Payload() {}
  } v_;
  unsigned char extras_[sizeof(CellExtras*)] = {};

  CellExtras* extras_ptr() const noexcept {
    CellExtras* e;
    std::memcpy(&e, extras_, sizeof e);
    return e;
  }
  void set_extras_ptr(CellExtras* e) noexcept { std::memcpy(extras_, &e, sizeof e); }
  void set_number_bytes(double v) noexcept { std::memcpy(v_.number, &v, sizeof v); }
};

static_assert(sizeof(Cell) == 36 && alignof(Cell) == 4,
              "a cell record is meant to stay at 36 bytes, 4-byte aligned");

using CellHandle = Handle<Cell>;

}  // namespace tbx
