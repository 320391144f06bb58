// Filing typed values in bulk: a whole batch per call.
#include <algorithm>

#include "structs/sheet.hpp"

namespace tbx {
namespace {

void assign(Cell* c, const PlacedValue& v) noexcept {
  switch (v.kind) {
    case Kind::Text: {
      const std::string_view text(v.text.data, v.text.size);
      c->set_text(text, c->store_for(text));
      break;
    }
    case Kind::Number: c->set_number(v.number); break;
    case Kind::Integer: c->set_integer(v.integer); break;
    case Kind::Bool: c->set_bool(v.boolean); break;
    case Kind::DateTime: c->set_datetime(v.datetime); break;
    case Kind::Empty: break;
  }
}

}  // namespace

void Sheet::put_values(std::span<const PlacedValue> values, size_t more) {
  // Each value is filed kLag values after its table slots were prefetched, so the cache misses
  // of filing overlap.
  constexpr size_t kLag = 16;
  const size_t n = values.size();
  if (n + more > 64) table_.reserve(table_.size() + n + more);
  SheetArena& records = arena();
  bool inserted_any = false;
  auto put = [&](const PlacedValue& v) {
    if (v.kind == Kind::Empty) return;
    bool inserted = false;
    Cell* c = table_.find_or_insert(
        v.row, v.col,
        [&] {
          Cell* f = records.make(v.row, v.col);
          assign(f, v);
          return f;
        },
        inserted);
    if (inserted) {
      note_inserted(c);
      inserted_any = true;
    } else {
      assign(c, v);
    }
  };
  for (size_t i = 0; i < n; ++i) {
    table_.prefetch_home(values[i].row, values[i].col);
    if (i >= kLag) put(values[i - kLag]);
  }
  for (size_t i = n > kLag ? n - kLag : 0; i < n; ++i) put(values[i]);
  if (inserted_any && sorted_.load(std::memory_order_relaxed)) drop_sorted();
}

}  // namespace tbx
