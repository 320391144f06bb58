#include "structs/sheet.hpp"

#include <algorithm>

#include "utils/radix.hpp"

namespace tbx {

Sheet::Sheet(const Sheet& src)
    : Shared<Sheet>(),
      name_(src.name_),
      state_(src.state_),
      merges_(src.merges_),
      table_(src.table_),
      rows_(src.rows_),
      cols_(src.cols_),
      default_height_(src.default_height_),
      default_width_(src.default_width_),
      comments_(src.comments_),
      shares_records_(true),
      order_(src.order_),
      last_key_(src.last_key_),
      in_order_(src.in_order_) {}

Sheet::~Sheet() {
  delete sorted_.load(std::memory_order_acquire);
  if (shares_records_) {
    table_.for_each([](Cell* c) { c->drop_filing(); });
  }
  // The records the sheet made go with its arena, unread. A sheet filled by a reader knows its
  // records in order of creation, which is the order the cell pool handed them out: released
  // in that order, without a sort.
  if (!arena_ && in_order_ && order_.size() == table_.size())
    table_.clear_in_order(order_.data(), order_.size());
  else
    table_.clear();
  if (arena_) arena_->close();
}

void Sheet::drop_sorted() noexcept {
  delete sorted_.exchange(nullptr, std::memory_order_acq_rel);
}

CellHandle Sheet::cell(uint32_t row, uint16_t col, std::optional<std::string_view> text) {
  // Reports are written row by row (or column by column): the next row's probe at this column
  // starts in a line of the table that is most likely not in the caches. Fetching it now
  // overlaps that miss with the rest of this row's calls.
  table_.prefetch_home(row + 1, col);
  bool inserted = false;
  Cell* c = table_.find_or_insert(
      row, col,
      [&] {
        Cell* fresh = arena().make(row, col);
        if (text) fresh->set_from_text(*text, fresh->store_for(*text));
        else fresh->set_data_type(DataType::S);
        return fresh;
      },
      inserted);
  if (inserted) {
    note_inserted(c);
    if (sorted_.load(std::memory_order_relaxed)) drop_sorted();
    c->hold_fresh(arena_);
    return CellHandle::adopt(c);
  }
  if (text) c->set_from_text(*text, c->store_for(*text));
  c->retain_calling(arena_);
  return CellHandle::adopt(c);
}

CellHandle Sheet::find_cell(uint32_t row, uint16_t col) const {
  return CellHandle::share(table_.find(row, col));
}

uint32_t Sheet::max_row() const {
  uint32_t m = 0;
  table_.for_each([&](Cell* c) { m = std::max(m, c->row()); });
  return m;
}

uint16_t Sheet::max_column() const {
  uint16_t m = 0;
  table_.for_each([&](Cell* c) { m = std::max(m, c->column()); });
  return m;
}

void sort_cells(std::vector<Cell*>& cells) {
  const size_t n = cells.size();
  if (n < 2) return;
  // Records are allocated as they are written, and reports are written row by row, so address
  // order is usually row-major already. Ordering by address reads no record; reading the keys
  // in that order then walks memory forwards. Only when they are out of order is a second
  // sort, by key, needed.
  static_assert(sizeof(Cell*) == sizeof(uint64_t));
  std::vector<uint64_t> addresses(n);
  for (size_t i = 0; i < n; ++i) addresses[i] = reinterpret_cast<uint64_t>(cells[i]);
  radix::sort_u64(addresses);
  std::vector<radix::Keyed> keyed(n);
  for (size_t i = 0; i < n; ++i) {
    auto* c = reinterpret_cast<Cell*>(addresses[i]);
    keyed[i] = {(uint64_t{c->row()} << 16) | c->column(), c};
  }
  radix::sort_keyed(keyed);  // returns at once when already in order
  for (size_t i = 0; i < n; ++i) cells[i] = static_cast<Cell*>(keyed[i].item);
}

void Sheet::note_inserted(Cell* c) {
  if (!in_order_) return;
  const uint64_t key = (uint64_t{c->row()} << 16) | c->column();
  if (order_.empty() || key > last_key_) {
    order_.push_back(c);
    last_key_ = key;
  } else {
    forget_order();
  }
}

void Sheet::note_filed_all(std::span<const std::span<Cell* const>> blocks, bool in_order) {
  if (!in_order_) return;
  auto key = [](const Cell* c) { return (uint64_t{c->row()} << 16) | c->column(); };
  size_t n = 0;
  const Cell* first = nullptr;
  const Cell* last = nullptr;
  for (std::span<Cell* const> b : blocks) {
    if (b.empty()) continue;
    if (!first) first = b.front();
    last = b.back();
    n += b.size();
  }
  if (n == 0) return;
  if (!in_order || (!order_.empty() && key(first) <= last_key_)) {
    forget_order();
    return;
  }
  order_.reserve(order_.size() + n);
  for (std::span<Cell* const> b : blocks)
    for (Cell* c : b) order_.push_back(c);
  last_key_ = key(last);
}

void Sheet::forget_order() noexcept {
  in_order_ = false;
  order_.clear();
}

SortedCells Sheet::make_sorted() const {
  struct Owned {
    std::vector<Cell*> cells;
    std::span<Cell* const> view;
  };
  auto owned = std::make_shared<Owned>();
  // The creation order serves when it covers the whole table (a snapshot fills its table
  // directly and keeps no such record). It is viewed, not copied: it changes only when the table
  // does, which also drops this list.
  if (in_order_ && order_.size() == table_.size()) {
    owned->view = std::span<Cell* const>(order_.data(), order_.size());
  } else {
    owned->cells.reserve(table_.size());
    table_.for_each([&](Cell* c) { owned->cells.push_back(c); });
    sort_cells(owned->cells);
    owned->view = owned->cells;
  }
  return SortedCells(owned, &owned->view);
}

SortedCells Sheet::sorted() const {
  if (const SortedCells* s = sorted_.load(std::memory_order_acquire)) return *s;
  auto* made = new SortedCells(make_sorted());
  const SortedCells* published = nullptr;
  if (sorted_.compare_exchange_strong(published, made, std::memory_order_acq_rel,
                                      std::memory_order_acquire))
    return *made;
  delete made;
  return *published;
}

std::vector<CellHandle> Sheet::cells() const {
  SortedCells s = sorted();
  std::vector<CellHandle> out;
  out.reserve(s->size());
  for (Cell* c : *s) out.push_back(CellHandle::share(c));
  return out;
}

namespace {

// Removes the band [first, last] of one coordinate and moves what lies behind it back by
// `amount`. A record that another sheet's table also files is not moved in place: this sheet
// gets its own copy at the new coordinate, so the other table stays true to its records. A
// record that only this table files moves in place, so Cell objects on it follow it.
template <class GetK, class Move>
void delete_band(CellTable& table, bool counted, uint64_t first, uint64_t last, uint64_t amount,
                 GetK key, Move moved_to) {
  std::vector<Cell*> all = table.take_all();
  table.reserve(all.size());
  auto leave = [&table, counted](Cell* c) {
    if (counted) c->drop_filing();
    table.drop_record(c);
  };
  for (Cell* c : all) {
    const uint64_t k = key(c);
    if (k >= first && k <= last) {
      leave(c);
      continue;
    }
    if (k > first && amount > 0) {
      if (c->other_filings() > 0) {
        Cell* copy = moved_to(c, k - amount, true);
        leave(c);
        c = copy;
      } else {
        moved_to(c, k - amount, false);
      }
    }
    table.insert_or_replace(c);
  }
}

}  // namespace

void Sheet::delete_rows(uint32_t idx, uint32_t amount) {
  if (amount == 0) return;
  forget_order();
  const uint64_t last = std::min<uint64_t>(uint64_t{idx} + amount - 1, UINT32_MAX);
  delete_band(
      table_, shares_records_, idx, last, amount, [](Cell* c) { return uint64_t{c->row()}; },
      [](Cell* c, uint64_t r, bool copy) {
        if (copy) return c->clone_at(static_cast<uint32_t>(r), c->column());
        c->move_to(static_cast<uint32_t>(r), c->column());
        return c;
      });
  drop_sorted();
}

void Sheet::delete_cols(uint16_t idx, uint16_t amount) {
  if (amount == 0) return;
  forget_order();
  const uint64_t last = std::min<uint64_t>(uint64_t{idx} + amount - 1, UINT16_MAX);
  delete_band(
      table_, shares_records_, idx, last, amount, [](Cell* c) { return uint64_t{c->column()}; },
      [](Cell* c, uint64_t k, bool copy) {
        if (copy) return c->clone_at(c->row(), static_cast<uint16_t>(k));
        c->move_to(c->row(), static_cast<uint16_t>(k));
        return c;
      });
  drop_sorted();
}

void Sheet::add_comment(uint32_t row, uint16_t col, std::string_view text,
                        std::string_view author) {
  auto c = Handle<Comment>::adopt(new Comment(row, col, author, text));
  comments_.push_back(std::move(c));
}

void Sheet::set_height_row(uint32_t row, double v) {
  rows_.try_emplace(row, RowDimension{row}).first->second.height = v;
}

void Sheet::set_hidden_row(uint32_t row, bool v) {
  rows_.try_emplace(row, RowDimension{row}).first->second.hidden = v;
}

void Sheet::set_width_column(uint16_t col, double v) {
  cols_.try_emplace(col, ColumnDimension{col}).first->second.width = v;
}

void Sheet::set_hidden_column(uint16_t col, bool v) {
  cols_.try_emplace(col, ColumnDimension{col}).first->second.hidden = v;
}

double Sheet::height_of_row(uint32_t row) const {
  auto it = rows_.find(row);
  return it == rows_.end() ? default_height_ : it->second.height;
}

bool Sheet::hidden_row(uint32_t row) const {
  auto it = rows_.find(row);
  return it != rows_.end() && it->second.hidden;
}

double Sheet::width_of_column(uint16_t col) const {
  auto it = cols_.find(col);
  return it == cols_.end() ? default_width_ : it->second.width;
}

bool Sheet::hidden_column(uint16_t col) const {
  auto it = cols_.find(col);
  return it != cols_.end() && it->second.hidden;
}

Handle<Sheet> Sheet::copy() const {
  auto h = Handle<Sheet>::adopt(new Sheet(*this));
  shares_records_ = true;
  // One more table files each record: none of them may move in place while it does.
  table_.for_each([](Cell* c) { c->add_filing(); });
  return h;
}

}  // namespace tbx
