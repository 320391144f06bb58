#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "structs/cell_arena.hpp"
#include "structs/cell_table.hpp"

namespace tbx {

CellTable::Filer::Filer(CellTable& table, size_t n) noexcept : t_(table) {
  // The slots are not zeroed here: finish() zeroes each region as it writes it, while the region
  // is in the caches, instead of a pass over the whole table beforehand.
  const size_t capacity = capacity_for_filing(n);
  if (capacity / 8 > (size_t{1} << 32)) std::abort();  // home_in() scales 32 bits of hash
  t_.slots_.assign_uninitialized(capacity);
  t_.blocks_ = capacity / 8;
  t_.size_ = 0;
  seed_ = t_.seed_;
  blocks_ = t_.blocks_;
  noted_.reserve(n);
}

CellTable::Filer::~Filer() {
  if (done_) return;
  // Never finished (the build was abandoned): the table is left empty, as it was made.
  t_.slots_.clear();
  t_.blocks_ = 0;
  t_.size_ = 0;
}

void CellTable::Filer::finish() noexcept {
  if (done_) return;
  done_ = true;
  const CellArena& arena = *t_.arena_;
  // A table made for fewer records than were added is filed the ordinary way below.
  bool filed = false;
  if (arena.made() * 4 <= t_.slots_.size() * 3) {
    sort_by_region();
    filed = file_all();
  }
  for (int attempt = 0; !filed && attempt < 2; ++attempt) {
    // A run grew too long: a new seed, and every record noted again.
    t_.seed_ = seed_ = draw_seed();
    ++t_.reseeds_;
    arena.for_each_made([this](size_t i, uint64_t, const Cell* c) {
      const uint64_t h = hash_with(c->row(), c->column(), seed_);
      noted_[i] = uint64_t{home_in(h, c->column(), blocks_)} << 16 | tag(h, c->column());
    });
    sort_by_region();
    filed = file_all();
  }
  noted_.clear();
  if (!filed) {
    t_.slots_.clear();
    t_.blocks_ = 0;
    t_.size_ = 0;
    t_.reserve(arena.made());
    arena.for_each_made([this](size_t, uint64_t, Cell* c) { t_.insert_or_replace(c); });
  }
}

// Moves the noted entries into buckets, one at the start of each region of the table, as large as
// the region, each in the order added.
void CellTable::Filer::sort_by_region() noexcept {
  const size_t size = t_.slots_.size();
  buckets_.assign((size + kRegion - 1) >> kRegionBits, Bucket{0, static_cast<uint32_t>(kRegion)});
  buckets_.back().limit = static_cast<uint32_t>(size - ((buckets_.size() - 1) << kRegionBits));
  spilled_.clear();
  uint64_t* slots = t_.slots_.data();
  const uint64_t* noted = noted_.data();
  Bucket* buckets = buckets_.data();
  t_.arena_->for_each_made([&](size_t i, uint64_t id, const Cell*) {
    const uint64_t v = noted[i];
    const size_t r = v >> kIdShift;
    const uint64_t e = id << kIdShift | (v & ((uint64_t{1} << kIdShift) - 1));
    Bucket& b = buckets[r];
    if (b.fill < b.limit) [[likely]] {
      uint64_t* at = slots + (r << kRegionBits) + b.fill++;
      if ((b.fill & 7) == 1) __builtin_prefetch(at + 8, 1);  // the bucket's next line, for writing
      *at = e;
    } else {
      spill(r, e);
    }
  });
}

// A region that receives more entries than it has slots (coordinates chosen to collide, or a
// tiny last region): the rest wait beside the table, in the order added.
[[gnu::noinline]] void CellTable::Filer::spill(size_t r, uint64_t e) noexcept { spilled_.push_back({e, r}); }

// Writes the table region by region from the buckets; false (the table half written) when a run
// grows too long.
bool CellTable::Filer::file_all() noexcept {
  const size_t regions = buckets_.size();
  // Spilled entries, grouped by region in the order added.
  std::vector<size_t> spill_at;
  std::vector<uint64_t> spill_grouped;
  if (!spilled_.empty()) {
    spill_at.assign(regions + 1, 0);
    for (const Spilled& s : spilled_) ++spill_at[s.region + 1];
    for (size_t r = 0; r < regions; ++r) spill_at[r + 1] += spill_at[r];
    spill_grouped.resize(spilled_.size());
    std::vector<size_t> fill(spill_at.begin(), spill_at.end() - 1);
    for (const Spilled& s : spilled_) spill_grouped[fill[s.region]++] = s.entry;
  }
  // A region's entries are taken out of its slots before the region before it is written, whose
  // last runs may go on into them.
  auto take = [&](size_t r, std::vector<uint64_t>& out) {
    const uint64_t* first = t_.slots_.data() + (r << kRegionBits);
    out.assign(first, first + buckets_[r].fill);
    if (!spill_at.empty())
      out.insert(out.end(), spill_grouped.begin() + static_cast<std::ptrdiff_t>(spill_at[r]),
                 spill_grouped.begin() + static_cast<std::ptrdiff_t>(spill_at[r + 1]));
  };
  std::vector<uint64_t> cur, next;
  cur.reserve(kRegion);
  next.reserve(kRegion);
  std::vector<Run> runs(kRegion);
  std::vector<uint32_t> counts(kRegion, 0);
  std::vector<Cell*> wrapped;
  t_.size_ = 0;
  size_t carry = 0;
  take(0, cur);
  for (size_t r = 0; r < regions; ++r) {
    if (r + 1 < regions) take(r + 1, next);
    if (!place(r, cur, runs.data(), counts.data(), carry, wrapped)) return false;
    std::swap(cur, next);
  }
  // Runs that reach past the end of the table go on at its start, the ordinary way.
  for (Cell* c : wrapped)
    if (!t_.file_entry(t_.entry(c, c->row(), c->column()))) return false;
  return true;
}

// Writes region r's entries (in the order added) into its runs. `carry`: the first slot that the
// runs of earlier regions left free; advanced past this region's runs. Entries whose run goes on
// past the end of the table are left in `wrapped`. False when a run would reach kMaxProbe, or
// into a region whose entries are still in its slots.
bool CellTable::Filer::place(size_t r, std::span<const uint64_t> entries, Run* runs, uint32_t* counts,
                             size_t& carry, std::vector<Cell*>& wrapped) noexcept {
  const size_t size = t_.slots_.size();
  const size_t base = r << kRegionBits;
  const size_t homes = std::min(kRegion, size - base);
  uint64_t* slots = t_.slots_.data() + base;
  for (const uint64_t e : entries) ++counts[(e >> 16) & (kRegion - 1)];
  // Each home's run starts at the home or right after the run before, whichever comes later:
  // exactly the slots that inserting the entries one at a time in order of home would fill. The
  // slots from `from` on are zeroed on the way (those before it hold earlier regions' runs); the
  // runs are written below.
  const size_t from = std::min(carry > base ? carry - base : 0, homes);
  size_t end = carry > base ? carry - base : 0;
  // No entry lies further than max(end, homes) + entries from its home, so only a region with
  // many entries (or a long run into it) needs the distance of each run checked.
  const bool check = std::max(end, homes) + entries.size() > kMaxProbe;
  size_t worst = 0;
  auto runs_of = [&]<bool kCheck>(size_t lo, size_t hi, bool zero) {
#pragma GCC unroll 4
    for (size_t h = lo; h < hi; ++h) {
      if (zero) slots[h] = 0;
      const size_t s = std::max(h, end);
      runs[h] = {static_cast<uint32_t>(s), static_cast<uint32_t>(s)};
      end = s + std::exchange(counts[h], 0);
      if constexpr (kCheck) worst = std::max(worst, end - h);
    }
  };
  if (check) {
    runs_of.operator()<true>(0, from, false);
    runs_of.operator()<true>(from, homes, true);
    if (worst > kMaxProbe) return false;
  } else {
    runs_of.operator()<false>(0, from, false);
    runs_of.operator()<false>(from, homes, true);
  }
  const size_t reach = std::min(size, (r + 2) << kRegionBits);
  if (base + end > reach && reach < size) return false;

  const size_t room = size - base;
  Cell* const* records = t_.arena_->chunk_records();
  size_t placed = 0;
  bool holes = false;
  for (const uint64_t e : entries) {
    Run& run = runs[(e >> 16) & (kRegion - 1)];
    const size_t s = run.at++;
    Cell* c = CellArena::record_in(records, e >> kIdShift);
    if (s >= room) [[unlikely]] {
      wrapped.push_back(c);
      continue;
    }
    const uint64_t slot = pack(c, e & 0xFFFF);
    if (s != run.first) [[unlikely]] {
      // Records at one coordinate share their home, so an earlier one is in this run: the later
      // record takes its slot, and the one it would have taken stays empty for now.
      size_t i = run.first;
      while (i < s && !((slots[i] >> 48) == (slot >> 48) && slots[i] && unpack(slots[i])->row() == c->row() &&
                        unpack(slots[i])->column() == c->column()))
        ++i;
      if (i < s) {
        slots[i] = slot;
        slots[s] = 0;
        holes = true;
        continue;
      }
    }
    slots[s] = slot;
    ++placed;
  }
  t_.size_ += placed;
  if (holes) end = close_holes(base, from, std::min(end, room));
  carry = base + end;
  return true;
}

// Moves the entries of [base + from, base + end) down over the slots that replaced records left
// empty, keeping each at or after its home and in order (the slots that inserting them one at a
// time would have filled); returns the end of what they fill, from base.
size_t CellTable::Filer::close_holes(size_t base, size_t from, size_t end) noexcept {
  uint64_t* slots = t_.slots_.data() + base;
  size_t w = from;
  for (size_t i = from; i < end; ++i) {
    const uint64_t s = slots[i];
    if (!s) continue;
    const Cell* c = unpack(s);
    const size_t home = t_.home(t_.hash(c->row(), c->column()), c->column()) - base;
    const size_t to = std::max(home, w);
    if (to != i) {
      slots[to] = s;
      slots[i] = 0;
    }
    w = to + 1;
  }
  return w;
}

}  // namespace tbx
