#pragma once
// The records a write-side sheet makes, side by side in chunks that the sheet owns, and given
// back whole when the sheet and every handle on its records are gone: dropping a sheet of a
// million cells reads none of them, where freeing each to a pool reads and writes every one.
//
// Counting (Cell's mark bits): the sheet's table files each record by a bit (kFiled), not by a
// count, and the sheet holds the arena's first count. A handle elsewhere (a Python Cell, a
// search result, the table of a sheet copy) counts on its record, and a record whose handles
// leave zero takes a count on the arena, which it gives back when they return to zero. So the
// arena lives while its sheet or any handle on one of its records does.
//
// While the sheet lives, a record its table stops filing (deleted, overwritten by a shift) goes
// once no handle holds it, and its place is reused. Once the sheet is gone (close()), records
// are no longer freed one by one: they all go with the arena. The few records that hold memory
// of their own (extras, a text too long for the sheet's text store) are listed, so that the
// arena frees it then; texts in the arena's text store go with the store.
//
// Records are made, filed and unfiled by the calling thread (core/README.md); only handles may
// come and go on other threads, and they touch the atomic counts alone. The calling thread's
// own handles (Sheet::cell's, and the Python Cell objects made from them) take and give back
// the arena's counts from a spare store of its own (take_count), without atomic operations.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "structs/cell.hpp"
#include "utils/allocator.hpp"

namespace tbx {

class SheetArena {
 public:
  static SheetArena* create() noexcept;  // open, with the owner's count
  static SheetArena* of(const Cell* c) noexcept { return memory::chunk_owner<SheetArena>(c); }

  void retain() noexcept { n_.fetch_add(1, std::memory_order_relaxed); }
  void release() noexcept {
    if (n_.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy();
  }

  // A new record at (row, col), Empty with data type General, filed by the owner's table (the
  // caller files it) and held by no handle.
  Cell* make(uint32_t row, uint16_t col) noexcept;
  // The store of the long texts of this arena's records.
  memory::TextStore* texts() noexcept {
    if (!texts_) texts_ = memory::TextStore::create();
    return texts_;
  }
  // Counts on the arena that the calling thread hands to records of its own and takes back
  // with plain arithmetic, while the arena is open: the atomic count holds them in batches. A
  // record that gains its first handle on the calling thread takes one (Cell::hold_fresh,
  // Cell::retain_calling); one whose last handle goes under the interpreter lock gives it back
  // (Cell::release_calling). So a Python Cell made and dropped costs no atomic operation on the
  // arena.
  void take_count() noexcept {
    if (spare_ == 0) {
      n_.fetch_add(kSpareBatch, std::memory_order_relaxed);
      spare_ = kSpareBatch;
    }
    --spare_;
  }
  void give_count() noexcept {
    // The owner's own count stays in n_ while the arena is open, so this never frees it.
    if (++spare_ > 2 * kSpareBatch) {
      n_.fetch_sub(kSpareBatch, std::memory_order_acq_rel);
      spare_ -= kSpareBatch;
    }
  }

  // The owner is done: no record is made or unfiled any more, and the arena goes with the last
  // handle on its records.
  void close() noexcept {
    open_.store(false, std::memory_order_release);
    const uint32_t give = spare_ + 1;  // the spare counts and the owner's
    spare_ = 0;
    if (n_.fetch_sub(give, std::memory_order_acq_rel) == give) destroy();
  }

  // Records alive in all sheet arenas (for leak checks).
  static size_t live() noexcept;

 private:
  friend class Cell;
  SheetArena() = default;
  ~SheetArena() = default;
  void destroy() noexcept;
  void next_chunk() noexcept;
  bool open() const noexcept { return open_.load(std::memory_order_acquire); }
  // A record that no table files and no handle holds any more is freed, for its place to be
  // made again: at once by the calling thread (free_now), or, when the last handle went on any
  // thread, by the next make() on the calling thread (free_later), which alone touches the free
  // list and the text store.
  void free_now(Cell* c) noexcept;
  void free_later(Cell* c) noexcept;
  void recycle(Cell* c) noexcept;
  void list(Cell* c) {
    outside_.push_back(c);
    if (outside_.size() >= list_bound_) compact_list();
  }
  // Drops repeats and freed records from the list, so that a sheet that keeps making and
  // deleting such records does not grow it without end.
  void compact_list() noexcept;

  static constexpr uint32_t kSpareBatch = 1024;
  std::atomic<uint32_t> n_{1};
  std::atomic<bool> open_{true};
  uint32_t spare_ = 0;  // counts in n_ kept for the calling thread (take_count)
  std::vector<void*> chunks_;
  char* next_ = nullptr;
  char* end_ = nullptr;
  Cell* free_ = nullptr;  // recycled records, linked through their payload
  // Records for free_later(), linked through their first 8 bytes.
  std::atomic<uintptr_t> later_{0};
  memory::TextStore* texts_ = nullptr;
  std::vector<Cell*> outside_;  // records that once held memory of their own (may repeat)
  size_t list_bound_ = 64;
  size_t made_ = 0;
  std::atomic<size_t> recycled_{0};
};

}  // namespace tbx
