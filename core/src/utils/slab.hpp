#pragma once
// A process-wide pool of fixed-size blocks for records that exist by the million: no per-block
// header (a 36-byte cell costs 36 bytes, where malloc takes 48) and allocation is a pop from a
// free list. Blocks are 4-byte aligned: records that need more must say so in their size. Blocks are carved from 2 MiB chunks that are kept for the life of the process.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tbx {

// Aborts with a diagnostic when a record's address uses more than the low 48 bits: cell tables
// keep a tag in the 16 bits above a record's address. Linux hands such addresses out only to a
// process that asks for them with an address hint, which tabrix never does; every block of cell
// memory passes through here once, when it is obtained from the system.
void check_address_width(const void* p) noexcept;

// Aligned chunks of kSize bytes for arenas that find their owner from a record's address (the
// chunk's first bytes). Dropped chunks are kept, up to 64 MiB, for the next arena: fresh pages
// cost a fault and a zeroing on first touch, which would be most of a snapshot's build time.
namespace arena_chunks {
inline constexpr size_t kSize = size_t{256} << 10;
void* take() noexcept;  // aligned to kSize; contents unspecified
void give(void* chunk) noexcept;
}  // namespace arena_chunks

class SlabPool {
 public:
  explicit SlabPool(size_t block_size) noexcept;
  void* allocate() noexcept;
  // n blocks at once (one lock for all of them), into out[0..n).
  void allocate_many(void** out, size_t n) noexcept;
  void deallocate(void* p) noexcept;
  // Returns blocks[0..n) at once (one lock for all of them); they are handed out again in the
  // order given.
  void deallocate_many(void* const* blocks, size_t n) noexcept;
  // Blocks handed out and not yet returned (for leak checks in tests).
  size_t live() const noexcept { return live_.load(std::memory_order_relaxed); }
  // In a child process after fork(): the lock may have been held by a thread that does not
  // exist there.
  void after_fork_in_child() noexcept { busy_.clear(std::memory_order_relaxed); }

 private:
  // A free block holds the address of the next one in its first bytes (copied, since a block
  // need not be aligned for a pointer).
  static void* next_of(void* block) noexcept;
  static void set_next(void* block, void* next) noexcept;
  void lock() noexcept;
  void unlock() noexcept { busy_.clear(std::memory_order_release); }
  void refill() noexcept;

  size_t block_size_;
  std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
  void* free_ = nullptr;
  char* bump_ = nullptr;
  char* bump_end_ = nullptr;
  std::atomic<size_t> live_{0};
};

}  // namespace tbx
