// Filing typed values in bulk: a whole batch per call.
#include <algorithm>

#include "structs/sheet.hpp"

namespace tbx {
namespace {

void assign(Cell* c, const PlacedValue& v, Sheet& sheet) noexcept {
  switch (v.kind) {
    case Kind::Text: {
      const std::string_view text(v.text.data, v.text.size);
      c->set_text(text, sheet.texts_for(text));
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
  // Records are made in runs of kRun with one call to the allocator; each value is filed kLag
  // values after its table slots were prefetched, so the cache misses of filing overlap.
  constexpr size_t kRun = 256;
  constexpr size_t kLag = 16;
  const size_t n = values.size();
  if (n + more > 64) table_.reserve(table_.size() + n + more);
  Cell* fresh[kRun];
  size_t made = 0, used = 0;
  bool inserted_any = false;
  auto put = [&](const PlacedValue& v) {
    if (v.kind == Kind::Empty) return;
    bool inserted = false;
    Cell* c = table_.find_or_insert(
        v.row, v.col,
        [&] {
          if (used == made) {
            made = std::min(kRun, n);
            Cell::create_many(made, fresh);
            used = 0;
          }
          Cell* f = fresh[used++];
          f->move_to(v.row, v.col);
          assign(f, v, *this);
          return f;
        },
        inserted);
    if (inserted) {
      note_inserted(c);
      inserted_any = true;
    } else {
      assign(c, v, *this);
    }
  };
  for (size_t i = 0; i < n; ++i) {
    table_.prefetch_home(values[i].row, values[i].col);
    if (i >= kLag) put(values[i - kLag]);
  }
  for (size_t i = n > kLag ? n - kLag : 0; i < n; ++i) put(values[i]);
  for (size_t i = used; i < made; ++i) fresh[i]->release();  // made for coordinates that had one
  if (inserted_any && sorted_.load(std::memory_order_relaxed)) drop_sorted();
}

}  // namespace tbx
