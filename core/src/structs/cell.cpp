#include "structs/cell.hpp"

#include <new>

#include "structs/cell_arena.hpp"
#include "structs/sheet_arena.hpp"
#include "utils/allocator.hpp"
#include "utils/memory.hpp"

namespace tbx {
namespace {

// Made while the module loads (allocator.hpp); lives for the process.
memory::SlabPool* const loaded_cell_pool = new memory::SlabPool(sizeof(Cell));

memory::SlabPool& cell_pool() noexcept { return *loaded_cell_pool; }

constexpr std::string_view kTypeTexts[] = {"General", "s", "n", "b", "d", "f"};

}  // namespace

DataType data_type_of(Kind k) noexcept {
  switch (k) {
    case Kind::Empty: return DataType::General;
    case Kind::Text: return DataType::S;
    case Kind::Number:
    case Kind::Integer: return DataType::N;
    case Kind::Bool: return DataType::B;
    case Kind::DateTime: return DataType::D;
  }
  return DataType::General;
}

std::string_view data_type_text(DataType d) noexcept {
  return d == DataType::Other ? std::string_view() : kTypeTexts[static_cast<int>(d)];
}

size_t Cell::live() noexcept { return cell_pool().live() + CellArena::live() + SheetArena::live(); }

void Cell::retain_arena(uint32_t count) const noexcept {
  if (count & kInSheetArena) SheetArena::of(this)->retain();
  else CellArena::of(this)->retain();
}

void Cell::take_arena_count(SheetArena* arena) noexcept { arena->take_count(); }

void Cell::hold_fresh(SheetArena* arena) noexcept {
  rc_.reset(rc_.count() + 1);
  arena->take_count();
}

void Cell::release_calling() const noexcept {
  const uint32_t before = rc_.decrement();
  if (before >= kInArena) {
    if ((before & kHandles) != 1) return;
    // A record its sheet still files, of an open arena: the arena's count goes back to the
    // spare store. Only the calling thread closes an arena, so it stays open meanwhile.
    if ((before & kInSheetArena) && (before & kFiled)) {
      SheetArena* arena = SheetArena::of(this);
      if (arena->open()) {
        arena->give_count();
        return;
      }
    }
    release_in_arena(before);
  } else if (before == 1) {
    Cell* self = const_cast<Cell*>(this);
    self->~Cell();
    cell_pool().deallocate(self);
  }
}

// The last handle on an arena's record went.
void Cell::release_in_arena(uint32_t count) const noexcept {
  if (!(count & kInSheetArena)) {
    CellArena::of(this)->release();
    return;
  }
  SheetArena* arena = SheetArena::of(this);
  // A record its sheet no longer files goes now, while the sheet can make another in its
  // place; once the sheet is gone, everything goes with the arena.
  if (!(count & kFiled) && arena->open()) arena->free_later(const_cast<Cell*>(this));
  arena->release();
}

void Cell::unfile() noexcept {
  if ((rc_.clear_bits(kFiled) & kHandles) == 0) SheetArena::of(this)->free_now(this);
}

void Cell::note_outside() noexcept {
  if (rc_.count() & kInSheetArena) SheetArena::of(this)->list(this);
}

memory::TextStore* Cell::store_for(std::string_view text) const noexcept {
  if (text.size() <= 15 || !(rc_.count() & kInSheetArena)) return nullptr;
  return SheetArena::of(this)->texts();
}

Cell::Cell(uint32_t row, uint16_t col) noexcept : row_(row), col_(col) {}

Cell::~Cell() {
  clear_value();
  delete extras_ptr();
}

Cell* Cell::create(uint32_t row, uint16_t col) noexcept {
  return new (cell_pool().allocate()) Cell(row, col);
}

void Cell::create_many(size_t n, Cell** out) noexcept {
  void** blocks = reinterpret_cast<void**>(out);
  cell_pool().allocate_many(blocks, n);
  for (size_t i = 0; i < n; ++i) out[i] = new (blocks[i]) Cell(0, 0);
}

void Cell::release() const noexcept {
  const uint32_t before = rc_.decrement();
  if (before >= kInArena) {
    if ((before & kHandles) == 1) release_in_arena(before);
  } else if (before == 1) {
    Cell* self = const_cast<Cell*>(this);
    self->~Cell();
    cell_pool().deallocate(self);
  }
}

void Cell::release_many(Cell* const* cells, size_t n) noexcept {
  // In batches from the last to the first, each returned to the pool at once, so that the pool
  // hands the freed records out again from cells[0] on.
  constexpr size_t kBatch = 256;
  void* freed[kBatch];
  for (size_t end = n; end > 0;) {
    const size_t start = end > kBatch ? end - kBatch : 0;
    size_t k = 0;
    for (size_t i = start; i < end; ++i) {
      Cell* c = cells[i];
      if (i + 8 < end) memory::prefetch(cells[i + 8]);
      // A count of one is the caller's own: nothing else holds the record, and nothing can take
      // a count on it any more (that needs a count or a table that files it), so it goes
      // without an atomic read-modify-write.
      if (c->rc_.count_acquire() != 1) {
        c->release();
        continue;
      }
      c->~Cell();
      freed[k++] = c;
    }
    cell_pool().deallocate_many(freed, k);
    end = start;
  }
}

Cell* Cell::clone_at(uint32_t row, uint16_t col) const noexcept {
  Cell* c = create(row, col);
  c->kind_ = kind_;
  c->bits_ = bits_ & kTypeMask;
  if (kind_ == Kind::Text) new (&c->v_.text) TextBox(v_.text);
  else std::memcpy(static_cast<void*>(&c->v_), &v_, sizeof v_);
  if (const CellExtras* e = extras_ptr()) {
    auto* copy = new CellExtras(*e);
    copy->more_filings = 0;  // the copy is filed by no table yet
    c->set_extras_ptr(copy);
  }
  return c;
}

std::string_view Cell::data_type_text() const noexcept {
  const DataType d = data_type();
  return d == DataType::Other ? std::string_view(extras_ptr()->data_type) : tbx::data_type_text(d);
}

std::string_view Cell::display(char* buf) const noexcept {
  switch (kind_) {
    case Kind::Empty: return {};
    case Kind::Text: return v_.text.view();
    case Kind::Number: return {buf, format_number_display(number(), buf)};
    case Kind::Integer: return {buf, format_integer(v_.integer, buf)};
    case Kind::Bool: return v_.boolean ? std::string_view("true") : std::string_view("false");
    case Kind::DateTime: return {buf, format_datetime_display(v_.datetime, buf)};
  }
  return {};
}

void Cell::clear_value() noexcept {
  if (kind_ == Kind::Text) v_.text.~TextBox();
  kind_ = Kind::Empty;
  set_number_bytes(0);
}

void Cell::set_kind_code(Kind k) noexcept { set_data_type(data_type_of(k)); }

CellExtras& Cell::extras() noexcept {
  CellExtras* e = extras_ptr();
  if (!e) {
    e = new CellExtras;
    set_extras_ptr(e);
    note_outside();
  }
  return *e;
}

void Cell::set_parsed(const ParsedValue& p, std::string_view text, memory::TextStore* store) noexcept {
  if (p.kind == Kind::Text && kind_ == Kind::Text) {
    v_.text.assign(text, store);
    if (v_.text.on_heap()) note_outside();
    return;
  }
  clear_value();
  switch (p.kind) {
    case Kind::Empty: break;
    case Kind::Text:
      new (&v_.text) TextBox(text, store);
      if (v_.text.on_heap()) note_outside();
      break;
    case Kind::Number: set_number_bytes(p.number); break;
    case Kind::Integer: v_.integer = p.integer; break;
    case Kind::Bool: v_.boolean = p.boolean; break;
    case Kind::DateTime: v_.datetime = p.datetime; break;
  }
  kind_ = p.kind;
}

void Cell::set_from_text(std::string_view text, memory::TextStore* store) noexcept {
  const ParsedValue p = value_from_text(text);
  set_parsed(p, text, store);
  clear_formula();
  set_kind_code(p.kind);
}

void Cell::set_text(std::string_view text, memory::TextStore* store) noexcept {
  if (kind_ == Kind::Text) {
    v_.text.assign(text, store);
  } else {
    clear_value();
    new (&v_.text) TextBox(text, store);
    kind_ = Kind::Text;
  }
  if (v_.text.on_heap()) note_outside();
  clear_formula();
  set_kind_code(Kind::Text);
}

// A typed value from Python: the value and its kind code; the formula is cleared.
template <class Assign>
void Cell::set_typed(Kind k, Assign assign) noexcept {
  clear_value();
  kind_ = k;
  assign(v_);
  clear_formula();
  set_kind_code(k);
}

void Cell::set_number(double v) noexcept {
  set_typed(Kind::Number, [&](Payload& p) { std::memcpy(p.number, &v, sizeof v); });
}

void Cell::set_integer(int32_t v) noexcept {
  set_typed(Kind::Integer, [&](Payload& p) { p.integer = v; });
}

void Cell::set_bool(bool v) noexcept {
  set_typed(Kind::Bool, [&](Payload& p) { p.boolean = v; });
}

void Cell::set_datetime(const DateTime& v) noexcept {
  set_typed(Kind::DateTime, [&](Payload& p) { p.datetime = v; });
}

void Cell::set_formula(std::string_view f) noexcept {
  CellExtras& e = extras();
  e.formula.assign(f);
  e.has_formula = true;
  set_data_type(DataType::F);
}

void Cell::set_style(std::string_view s) noexcept {
  CellExtras& e = extras();
  e.style.assign(s);
  e.has_style = true;
}

void Cell::set_hidden_value(std::string_view s) noexcept {
  CellExtras& e = extras();
  e.hidden_value.assign(s);
  e.has_hidden_value = true;
}

void Cell::add_filing() noexcept {
  if ((bits_ >> kFilingShift) < kFilingsInline) bits_ = static_cast<uint8_t>(bits_ + (1u << kFilingShift));
  else ++extras().more_filings;
}

void Cell::drop_filing() noexcept {
  const uint32_t n = bits_ >> kFilingShift;
  if (n == 0) return;
  CellExtras* e = n == kFilingsInline ? extras_ptr() : nullptr;
  if (e && e->more_filings > 0) --e->more_filings;
  else bits_ = static_cast<uint8_t>(bits_ - (1u << kFilingShift));
}

void Cell::set_data_type(DataType d) noexcept {
  bits_ = static_cast<uint8_t>((bits_ & ~kTypeMask) | static_cast<uint8_t>(d));
}

void Cell::set_data_type_text(std::string_view d) noexcept {
  if (const auto code = data_type_code(d)) {
    set_data_type(*code);
    return;
  }
  extras().data_type.assign(d);
  set_data_type(DataType::Other);
}

}  // namespace tbx
