#pragma once
// A sheet's cell table: an open-addressing hash map from (row, column) to cell record, one
// 8-byte slot per entry. A slot packs the record's address (the low 48 bits: see
// check_address_width) with 16 bits of the key's hash, so a probe compares tags in contiguous
// memory and reads a record only on a likely hit. The key is read from the record itself;
// records filed here never change coordinates while filed (shifts re-file them).
//
// The hash is keyed with a random seed of the table's own, so no caller can choose coordinates
// that pile up in one probe chain. Should a chain still grow past kMaxProbe (a seed drawn badly,
// or one that leaked), the table draws a new seed and rehashes: the cost of any set of
// coordinates stays within a small factor of random ones. A table that grows keeps its seed
// (rehash() says why).
//
// Counting: the table holds one count on every record it files, unless it holds a CellArena
// (adopt_arena): then it files that arena's records and holds the arena, not the records. A
// write-side sheet's table files the records of its sheet's SheetArena (set_owner) by their
// kFiled bit instead of a count; while it files no other record, dropping it reads none.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "structs/cell.hpp"
#include "utils/memory.hpp"
#include "utils/page_vector.hpp"

namespace tbx {

class CellArena;

class CellTable {
  // Tables are written region by region when many records are filed at once: regions of 4,096
  // slots (32 KiB), which a region's entries are placed into while it is in the caches.
  static constexpr unsigned kRegionBits = 12;
  static constexpr size_t kRegion = size_t{1} << kRegionBits;

 public:
  CellTable() noexcept;
  CellTable(const CellTable& other) noexcept;  // files the same records (takes a count on each)
  CellTable& operator=(const CellTable&) = delete;
  ~CellTable() { clear(); }

  size_t size() const noexcept { return size_; }
  // Room for n records at a load of at most three quarters; a table that grows for it takes a
  // power of two of slots, keeping room for the inserts that follow.
  void reserve(size_t n) noexcept;
  // Sizes an empty table for the n records of a snapshot, which are filed together
  // (file_records) and never added to: no more room than a load of two thirds needs.
  void size_for_filing(size_t n) noexcept;
  // Empties the table, giving back the counts it holds. The records of the owner's arena are
  // left as they are: the owner closes the arena next (SheetArena::close), and they go with it.
  void clear() noexcept;
  // Empties the table like clear(), releasing its records in the order of records[0..n), which
  // must be exactly the records it files: a caller that keeps them in order of creation saves
  // the sort by address that clear() makes.
  void clear_in_order(Cell* const* records, size_t n) noexcept;

  // From now on the records of `arena` are filed here by their kFiled bit (SheetArena).
  void set_owner(SheetArena* arena) noexcept { owner_ = arena; }
  // Lets go of a record this table filed and no longer does (the count or bit it held).
  void drop_record(Cell* c) noexcept {
    if (owner_ && c->made_by(owner_)) c->unfile();
    else c->release();
  }

  // From now on the table files records of `arena` (made by it, at count zero) and holds the
  // arena's count instead of theirs. Only for an empty table.
  void adopt_arena(CellArena* arena) noexcept;

  Cell* find(uint32_t row, uint16_t col) const noexcept;

  // The record at (row, col); when there is none, `make()` creates one (of the owner's arena,
  // filed by its bit; any other with count 1, adopted by the table) and `inserted` is set.
  template <class Make>
  Cell* find_or_insert(uint32_t row, uint16_t col, Make&& make, bool& inserted) noexcept {
    if ((size_ + 1) * 4 > slots_.size() * 3) grow();
    for (;;) {
      const uint64_t h = hash(row, col);
      const uint64_t t = tag(h, col);
      size_t i = home(h, col);
      for (size_t probes = 0; probes < kMaxProbe; ++probes, i = next(i)) {
        const uint64_t s = slots_[i];
        if (s == 0) {
          Cell* c = make();
          slots_[i] = pack(c, t);
          ++size_;
          if (!owner_ || !c->made_by(owner_)) all_owned_ = false;
          inserted = true;
          return c;
        }
        if ((s >> 48) == t) {
          Cell* c = unpack(s);
          if (c->row() == row && c->column() == col) {
            inserted = false;
            return c;
          }
        }
      }
      reseed();
    }
  }

  // Files `c` (adopting its count); a record already filed at its coordinate is released and
  // replaced (the later one wins).
  void insert_or_replace(Cell* c) noexcept;

  // Files the records of the table's CellArena (adopt_arena) as they are made: a snapshot sheet
  // whose table is made for at most `n` records and never added to afterwards. add() notes in a
  // list where each record's probe starts (the record is the arena's next); finish() writes the
  // table region by region while the region is in the caches: the entries are first sorted by
  // region into buckets kept in their regions' own slots (a region of 4,096 slots receives about
  // 2,730 records at the load of two thirds), then each region's entries are counted by home,
  // each home gets its run of slots, and the entries go into their runs in the order added (of
  // several records at one coordinate the last wins).
  class Filer {
   public:
    Filer(CellTable& table, size_t n) noexcept;
    ~Filer();
    Filer(const Filer&) = delete;
    Filer& operator=(const Filer&) = delete;

    // For the record the arena made last.
    void add(uint32_t row, uint16_t col) noexcept {
      const uint64_t h = hash_with(row, col, seed_);
      noted_.push_back(uint64_t{home_in(h, col, blocks_)} << 16 | tag(h, col));
    }
    // Files every record added; the table is complete (and this filer done) afterwards.
    void finish() noexcept;

   private:
    struct Bucket {
      uint32_t fill, limit;
    };
    struct Spilled {
      uint64_t entry;
      size_t region;
    };
    // Where the run of each home of a region starts and how far it is filled, counted from the
    // region's first slot.
    struct Run {
      uint32_t at, first;
    };
    // A bucket's entry: the record's number in its arena (CellArena::record), then its home
    // within its region (12 bits) and its slot's tag (16 bits).
    static constexpr unsigned kIdShift = 16 + kRegionBits;
    void sort_by_region() noexcept;
    void spill(size_t r, uint64_t e) noexcept;
    bool file_all() noexcept;
    bool place(size_t r, std::span<const uint64_t> entries, Run* runs, uint32_t* counts, size_t& carry,
               std::vector<Cell*>& wrapped) noexcept;
    size_t close_holes(size_t base, size_t from, size_t end) noexcept;

    CellTable& t_;
    uint64_t seed_ = 0;
    size_t blocks_ = 0;
    PageVector<uint64_t> noted_;  // home << 16 | tag, of each record in the order made
    std::vector<Bucket> buckets_;
    std::vector<Spilled> spilled_;
    bool done_ = false;
  };

  // Files the records of `blocks` (adopting their counts) into an empty table, in order (of
  // several records at one coordinate the last wins), without a list of entries in record order
  // beside them: the records' coordinates are read twice instead. `parallel`, when given, runs
  // fn(ctx, i) for every i in [0, n) on several threads at once (a worker pool's run): the two
  // readings of a large table's records are then split between them.
  using Parallel = void (*)(size_t n, void (*fn)(void* ctx, size_t i), void* ctx);
  void file_records(std::span<const std::span<Cell* const>> blocks, Parallel parallel = nullptr) noexcept;

  // Starts loading the slots where a probe for (row, col) begins, for a caller that files many
  // records: issued some records ahead of their insert, the misses overlap.
  void prefetch_home(uint32_t row, uint16_t col) const noexcept {
    if (blocks_) memory::prefetch(&slots_[home(hash(row, col), col)]);
  }

  template <class F>
  void for_each(F&& f) const {
    for (uint64_t s : slots_)
      if (s) f(unpack(s));
  }

  // Empties the table without releasing the records: the caller takes over their counts (and
  // drops them with drop_record()). Not for a table that holds an arena.
  std::vector<Cell*> take_all() noexcept;

  // The longest distance of a filed record from its home slot, and how often the table drew a
  // new seed because a chain grew too long (for tests of the bound).
  size_t longest_probe() const noexcept;
  size_t reseeds() const noexcept { return reseeds_; }
#ifdef TABRIX_TESTING
  // For tests: the seed the next table (or rehash) draws, as if an attacker had learned it.
  static void set_next_seed_for_tests(std::optional<uint64_t> seed) noexcept;
  // For tests: where a probe for (row, col) starts in a table of `capacity` slots with `seed`.
  static size_t home_for_tests(uint32_t row, uint16_t col, size_t capacity, uint64_t seed) noexcept;
#endif

  // The slots of a table sized for n records that are filed all at once and never added to
  // (size_for_filing): the fewest whole blocks of eight that keep the load at or below two
  // thirds, and at least two blocks.
  static size_t capacity_for_filing(size_t n) noexcept { return whole_blocks((n * 3 + 1) / 2); }

  // Far beyond any chain of random keys (at the highest load, three quarters, the longest chain
  // of a million keys that fill whole blocks is around 1,500 slots), and small enough that a
  // chain built on purpose costs at most some tens of milliseconds before the table reseeds.
  static constexpr size_t kMaxProbe = 8192;

 private:
  static uint64_t mix(uint64_t x) noexcept {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
  }
  // A keyed hash of the key's block: eight neighbouring columns of a row form one block, whose
  // slots share a cache line (a row written left to right touches a line per eight cells, not
  // one per cell); the blocks themselves are spread by a full mix of the block and the seed.
  static uint64_t hash_with(uint32_t row, uint16_t col, uint64_t seed) noexcept {
    return mix(((uint64_t{row} << 13) | (col >> 3)) ^ seed);
  }
  uint64_t hash(uint32_t row, uint16_t col) const noexcept { return hash_with(row, col, seed_); }
  // Where a key's probe starts: its block's line, then its column within the block. The line
  // is the low 32 bits of the block's hash scaled to the table's `blocks` lines (a multiply and a
  // shift), so a table may have any whole number of blocks up to 2^32, not only a power of two:
  // a snapshot's table of n records takes 3n/2 slots, where a power of two takes up to 8n/3.
  static size_t home_in(uint64_t h, uint16_t col, size_t blocks) noexcept {
    return static_cast<size_t>(((h & 0xFFFFFFFFu) * blocks) >> 32) << 3 | (col & 7u);
  }
  size_t home(uint64_t h, uint16_t col) const noexcept { return home_in(h, col, blocks_); }
  static size_t whole_blocks(size_t slots) noexcept { return slots <= 16 ? 16 : (slots + 7) & ~size_t{7}; }
  // The slot after i, wrapping at the end of the table.
  size_t next(size_t i) const noexcept { return i + 1 == slots_.size() ? 0 : i + 1; }
  // 16 bits kept in the slot: 13 high bits of the block's hash (independent of the low bits that
  // chose the home) and the column within the block. A probe reads a record only when they
  // agree.
  static uint64_t tag(uint64_t h, uint16_t col) noexcept { return ((h >> 51) << 3) | (col & 7u); }
  static uint64_t pack(Cell* c, uint64_t tag) noexcept {
    return (tag << 48) | reinterpret_cast<uintptr_t>(c);
  }
  static Cell* unpack(uint64_t s) noexcept {
    return reinterpret_cast<Cell*>(s & 0x0000FFFFFFFFFFFFULL);
  }
  static uint64_t draw_seed() noexcept;
  void grow() noexcept;
  void reseed() noexcept;
  // A record's slot as filed and where its probe starts.
  struct Entry {
    uint64_t slot;
    uint64_t home;
  };
  Entry entry(Cell* c, uint32_t row, uint16_t col) const noexcept {
    const uint64_t h = hash(row, col);
    return {pack(c, tag(h, col)), home(h, col)};
  }
  // Files one entry made under the current seed and size; false when its chain grew too long.
  bool file_entry(const Entry& e) noexcept;
  // The regions of the table (the last one may be partial), or 0 when it is too small to be
  // filed region by region.
  size_t regions() const noexcept {
    return slots_.size() < 16 * kRegion ? 0 : (slots_.size() + kRegion - 1) >> kRegionBits;
  }
  void file_grouped(PageVector<Entry>& grouped, const std::vector<size_t>& start) noexcept;
  struct Sweep {
    size_t next = 0;                                 // the slot after the last one filled
    size_t run_home = SIZE_MAX, run_at = 0;          // the latest home, and its first slot
  };
  inline bool sweep_one(const Entry& e, Sweep& at) noexcept;  // defined where it is used
  void rehash(size_t capacity) noexcept;
  bool place_all(const PageVector<uint64_t>& old) noexcept;

  PageVector<uint64_t> slots_;
  size_t blocks_ = 0;  // slots_.size() / 8
  size_t size_ = 0;
  uint64_t seed_;
  size_t reseeds_ = 0;
  CellArena* arena_ = nullptr;
  SheetArena* owner_ = nullptr;
  bool all_owned_ = true;  // every record filed is owner_'s (by its bit)
};

}  // namespace tbx
