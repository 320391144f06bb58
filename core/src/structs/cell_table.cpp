#include "structs/cell_table.hpp"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <bit>
#include <random>
#include <utility>

#include "structs/cell_arena.hpp"
#include "utils/memory.hpp"
#include "utils/radix.hpp"

namespace tbx {
namespace {

// Seeds are a process-wide random key mixed with a counter; a forked child draws a new key, so
// parent and child do not go on drawing the same seeds. The key is drawn while the module is
// loaded, so that no fork() can catch its drawing half-way.
uint64_t random_key() noexcept {
  std::random_device rd;
  return (uint64_t{rd()} << 32) ^ rd();
}

std::atomic<uint64_t> g_drawn{0};

std::atomic<uint64_t>& key() noexcept;

std::atomic<uint64_t>* make_key() noexcept {
  auto* k = new std::atomic<uint64_t>(random_key());  // lives for the process
  pthread_atfork(nullptr, nullptr, [] { key().store(random_key(), std::memory_order_relaxed); });
  return k;
}

std::atomic<uint64_t>* const loaded_key = make_key();

std::atomic<uint64_t>& key() noexcept { return *loaded_key; }

#ifdef TABRIX_TESTING
std::atomic<bool> g_forced_set{false};
uint64_t g_forced = 0;
#endif

}  // namespace

uint64_t CellTable::draw_seed() noexcept {
#ifdef TABRIX_TESTING
  if (g_forced_set.exchange(false, std::memory_order_acq_rel)) return g_forced;
#endif
  const uint64_t n = g_drawn.fetch_add(1, std::memory_order_relaxed);
  return mix(key().load(std::memory_order_relaxed) + n * 0x9E3779B97F4A7C15ULL);
}

#ifdef TABRIX_TESTING
void CellTable::set_next_seed_for_tests(std::optional<uint64_t> seed) noexcept {
  g_forced = seed.value_or(0);
  g_forced_set.store(seed.has_value(), std::memory_order_release);
}

size_t CellTable::home_for_tests(uint32_t row, uint16_t col, size_t capacity, uint64_t seed) noexcept {
  return home_in(hash_with(row, col, seed), col, capacity / 8);
}
#endif

CellTable::CellTable() noexcept : seed_(draw_seed()) {}

CellTable::CellTable(const CellTable& other) noexcept
    : slots_(other.slots_), blocks_(other.blocks_), size_(other.size_), seed_(other.seed_),
      all_owned_(other.size_ == 0) {
  for_each([](Cell* c) { c->retain(); });
}

void CellTable::adopt_arena(CellArena* arena) noexcept {
  arena_ = arena;
  all_owned_ = false;
}

void CellTable::clear() noexcept {
  if (arena_) {
    // The arena's records hold no count of this table's: they go with the arena (unless handles
    // elsewhere still hold some of them, which then keep it).
    slots_.clear();
    blocks_ = 0;
    size_ = 0;
    std::exchange(arena_, nullptr)->release();
    return;
  }
  if (all_owned_) {
    // Only records of the owner's arena, filed by a bit that nothing reads once the owner is
    // done with the arena: they go with it.
    slots_.clear();
    blocks_ = 0;
    size_ = 0;
    return;
  }
  all_owned_ = true;
  if (owner_) {
    // Records of other origins among the owner's: only those have counts to give back.
    std::vector<Cell*> counted;
    for_each([&](Cell* c) {
      if (!c->made_by(owner_)) counted.push_back(c);
    });
    slots_.clear();
    blocks_ = 0;
    size_ = 0;
    Cell::release_many(counted.data(), counted.size());
    return;
  }
  if (size_ >= 4096) {
    // Released records return to the cell allocator's free list, which hands out the most
    // recently freed first. Releasing in descending address order makes the next table's
    // records come out in ascending order again, so a new sheet is laid out as contiguously as
    // the first one was; in hash order they would be scattered, and every later fill, sort and
    // scan would pay for it in cache misses.
    std::vector<uint64_t> order;
    order.reserve(size_);
    for_each([&](Cell* c) { order.push_back(reinterpret_cast<uint64_t>(c)); });
    radix::sort_u64(order);
    static_assert(sizeof(uint64_t) == sizeof(Cell*));
    Cell::release_many(reinterpret_cast<Cell* const*>(order.data()), order.size());
  } else {
    for_each([](Cell* c) { c->release(); });
  }
  slots_.clear();
  blocks_ = 0;
  size_ = 0;
}

void CellTable::clear_in_order(Cell* const* records, size_t n) noexcept {
  if (arena_ || owner_ || n != size_) {
    clear();
    return;
  }
  Cell::release_many(records, n);
  slots_.clear();
  blocks_ = 0;
  size_ = 0;
  all_owned_ = true;
}

std::vector<Cell*> CellTable::take_all() noexcept {
  std::vector<Cell*> out;
  out.reserve(size_);
  for_each([&](Cell* c) { out.push_back(c); });
  slots_.clear();
  blocks_ = 0;
  size_ = 0;
  all_owned_ = true;
  return out;
}

void CellTable::reserve(size_t n) noexcept {
  // Keep the load at or below three quarters.
  const size_t least = whole_blocks((n * 4 + 2) / 3);
  if (least > slots_.size()) rehash(std::bit_ceil(least));
}

void CellTable::size_for_filing(size_t n) noexcept {
  const size_t want = capacity_for_filing(n);
  if (want > slots_.size()) rehash(want);
}

void CellTable::grow() noexcept { rehash(slots_.empty() ? 16 : slots_.size() * 2); }

void CellTable::reseed() noexcept {
  ++reseeds_;
  seed_ = draw_seed();
  rehash(slots_.size());
}

// Places every record of `old` into the (zeroed) slots under the current seed; false when a
// chain grows past kMaxProbe, leaving the slots partly filled.
bool CellTable::place_all(const PageVector<uint64_t>& old) noexcept {
  // Placing a record reads its coordinate: fetch records a little ahead of their turn, so the
  // misses overlap instead of coming one after another.
  constexpr size_t kAhead = 16;
  const size_t n = old.size();
  for (size_t k = 0; k < n; ++k) {
    if (k + kAhead < n && old[k + kAhead]) __builtin_prefetch(unpack(old[k + kAhead]));
    if (!old[k]) continue;
    Cell* c = unpack(old[k]);
    const uint64_t h = hash(c->row(), c->column());
    size_t i = home(h, c->column());
    for (size_t probes = 0; slots_[i]; ++probes, i = next(i))
      if (probes + 1 >= kMaxProbe) return false;
    slots_[i] = pack(c, tag(h, c->column()));
  }
  return true;
}

void CellTable::rehash(size_t capacity) noexcept {
  // home_in() scales 32 bits of hash: at most 2^32 blocks (a table of 256 GiB).
  if (capacity / 8 > (size_t{1} << 32)) std::abort();
  PageVector<uint64_t> old = std::move(slots_);
  // A table that grows keeps its seed: a record's home line then only scales with the number of
  // lines, so the records of the old slots, taken in order, land in the new ones in order too,
  // and the new table is written from front to back. Under a new seed each record would land
  // anywhere: a cache miss (and, in a large table, a TLB miss) per record.
  for (int attempt = 1;; ++attempt) {
    slots_.assign_zeroed(capacity);
    blocks_ = capacity / 8;
    if (place_all(old)) break;
    ++reseeds_;
    seed_ = draw_seed();
    if (attempt % 4 == 0) capacity *= 2;  // never needed with a random seed; bounds the loop
  }
  old.discard();  // an outgrown generation: not kept for reuse
}

size_t CellTable::longest_probe() const noexcept {
  size_t longest = 0;
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i]) continue;
    const Cell* c = unpack(slots_[i]);
    const size_t h = home(hash(c->row(), c->column()), c->column());
    longest = std::max(longest, i >= h ? i - h : i + slots_.size() - h);
  }
  return longest;
}

Cell* CellTable::find(uint32_t row, uint16_t col) const noexcept {
  if (size_ == 0) return nullptr;
  const uint64_t h = hash(row, col);
  const uint64_t t = tag(h, col);
  for (size_t i = home(h, col);; i = next(i)) {
    const uint64_t s = slots_[i];
    if (s == 0) return nullptr;
    if ((s >> 48) == t) {
      Cell* c = unpack(s);
      if (c->row() == row && c->column() == col) return c;
    }
  }
}

// Files one entry made under the current seed and size; false when its chain grew too long.
bool CellTable::file_entry(const Entry& e) noexcept {
  const uint64_t t = e.slot >> 48;
  size_t i = static_cast<size_t>(e.home);
  for (size_t probes = 0; probes < kMaxProbe; ++probes, i = next(i)) {
    const uint64_t s = slots_[i];
    if (s == 0) {
      slots_[i] = e.slot;
      ++size_;
      return true;
    }
    if ((s >> 48) == t) {
      Cell* old = unpack(s);
      Cell* c = unpack(e.slot);
      if (old->row() == c->row() && old->column() == c->column()) {
        slots_[i] = e.slot;
        if (!arena_) drop_record(old);
        return true;
      }
    }
  }
  return false;
}

// Files an entry into a table being filled in ascending order of home (a sweep): it goes to the
// first free slot at or after its home, which in home order is the later of its home and the
// slot after the last one filled, exactly where one insert at a time would have put it. A
// record at a coordinate already filed replaces it (such records share their home, so they sit
// together). False for an entry whose probe would run past the end of the table (it wraps) or
// past kMaxProbe, which the caller files the ordinary way.
[[gnu::always_inline]] inline bool CellTable::sweep_one(const Entry& e, Sweep& at) noexcept {
  const size_t home = static_cast<size_t>(e.home);
  if (home == at.run_home) {
    for (size_t i = at.run_at; i < at.next; ++i) {
      if ((slots_[i] >> 48) != (e.slot >> 48)) continue;
      Cell* old = unpack(slots_[i]);
      Cell* c = unpack(e.slot);
      if (old->row() == c->row() && old->column() == c->column()) {
        slots_[i] = e.slot;
        if (!arena_) old->release();
        return true;
      }
    }
  }
  const size_t slot = std::max(home, at.next);
  if (slot >= slots_.size() || slot - home >= kMaxProbe) return false;
  if (home != at.run_home) at.run_home = home, at.run_at = slot;
  slots_[slot] = e.slot;
  ++size_;
  at.next = slot + 1;
  return true;
}

// Files entries grouped by region of the table (region r's entries, in filing order, at
// [start[r], start[r + 1]) of `grouped`) into an empty table: each region is sorted by home in
// the caches and swept into the table; an entry the sweep cannot place (its probe would wrap
// or run too long) and those after it are filed the ordinary way.
void CellTable::file_grouped(PageVector<Entry>& grouped, const std::vector<size_t>& start) noexcept {
  const size_t n = grouped.size();
  const size_t regions = start.size() - 1;
  size_t k = 0;
  std::vector<uint32_t> count(size_t{1} << kRegionBits);
  std::vector<Entry> local;
  Sweep at;
  bool swept = true;
  for (size_t r = 0; r < regions && swept; ++r) {
    const size_t lo = start[r], hi = start[r + 1];
    std::fill(count.begin(), count.end(), 0);
    for (size_t i = lo; i < hi; ++i) ++count[grouped[i].home & (count.size() - 1)];
    uint32_t sum = 0;
    for (uint32_t& c : count) sum += std::exchange(c, sum);
    local.resize(hi - lo);
    for (size_t i = lo; i < hi; ++i) local[count[grouped[i].home & (count.size() - 1)]++] = grouped[i];
    for (size_t i = 0; i < local.size(); ++i) {
      if (!sweep_one(local[i], at)) {
        // The rest, in home order, the ordinary way (still correct: a sweep fills exactly the
        // slots that inserts one at a time would have).
        k = hi - (local.size() - i);
        std::copy(local.begin() + static_cast<std::ptrdiff_t>(i), local.end(), &grouped[k]);
        swept = false;
        break;
      }
    }
    if (swept) k = hi;
  }
  for (; k < n && file_entry(grouped[k]); ++k) {
  }
  if (k < n) {
    reseed();  // a chain grew too long: a new seed, and the rest one at a time
    for (; k < n; ++k) insert_or_replace(unpack(grouped[k].slot));
  }
  grouped.clear();
}

void CellTable::file_records(std::span<const std::span<Cell* const>> blocks, Parallel parallel) noexcept {
  size_t n = 0;
  for (std::span<Cell* const> b : blocks) n += b.size();
  if (n) all_owned_ = false;  // a reader's records, each with its count
  reserve(size_ + n);
  const size_t regions = this->regions();
  if (size_ != 0 || regions == 0 || n < 4096) {
    for (std::span<Cell* const> b : blocks)
      for (Cell* c : b) insert_or_replace(c);
    return;
  }
  // Two passes over the records: one counts the entries of each region, the other writes each
  // entry into its region's place, so that no list of entries in record order is needed. With
  // `parallel`, each pass runs over parts of the blocks at once: within a region, the entries
  // of an earlier part go before those of a later one, so the order of records is kept.
  const size_t parts = parallel && n >= (size_t{1} << 18) ? std::min<size_t>(blocks.size(), 4) : 1;
  std::vector<size_t> first_block(parts + 1);  // part p: blocks [first_block[p], first_block[p + 1])
  for (size_t p = 0, b = 0, seen = 0; p < parts; ++p) {
    first_block[p] = b;
    while (b < blocks.size() && (seen < n / parts * (p + 1) || p + 1 == parts)) seen += blocks[b++].size();
  }
  first_block[parts] = blocks.size();
  std::vector<size_t> at(parts * regions, 0);  // per part and region: a count, then a place
  struct Job {
    const CellTable* table;
    std::span<const std::span<Cell* const>> blocks;
    const std::vector<size_t>* first_block;
    std::vector<size_t>* at;
    Entry* grouped;
    size_t regions;
  } job{this, blocks, &first_block, &at, nullptr, regions};
  auto count = [](void* ctx, size_t p) {
    Job& j = *static_cast<Job*>(ctx);
    size_t* mine = j.at->data() + p * j.regions;
    for (size_t b = (*j.first_block)[p]; b < (*j.first_block)[p + 1]; ++b)
      for (Cell* c : j.blocks[b]) ++mine[j.table->entry(c, c->row(), c->column()).home >> kRegionBits];
  };
  auto place = [](void* ctx, size_t p) {
    Job& j = *static_cast<Job*>(ctx);
    size_t* mine = j.at->data() + p * j.regions;
    for (size_t b = (*j.first_block)[p]; b < (*j.first_block)[p + 1]; ++b) {
      for (Cell* c : j.blocks[b]) {
        const Entry e = j.table->entry(c, c->row(), c->column());
        j.grouped[mine[e.home >> kRegionBits]++] = e;
      }
    }
  };
  if (parts > 1) parallel(parts, count, &job);
  else count(&job, 0);
  std::vector<size_t> start(regions + 1, 0);
  for (size_t r = 0, sum = 0; r < regions; ++r) {
    start[r] = sum;
    for (size_t p = 0; p < parts; ++p) sum += std::exchange(at[p * regions + r], sum);
    start[r + 1] = sum;
  }
  PageVector<Entry> grouped;
  grouped.assign_uninitialized(n);
  job.grouped = grouped.data();
  if (parts > 1) parallel(parts, place, &job);
  else place(&job, 0);
  file_grouped(grouped, start);
}

void CellTable::insert_or_replace(Cell* c) noexcept {
  if (!owner_ || !c->made_by(owner_)) all_owned_ = false;
  if ((size_ + 1) * 4 > slots_.size() * 3) grow();
  while (!file_entry(entry(c, c->row(), c->column()))) reseed();
}

}  // namespace tbx
