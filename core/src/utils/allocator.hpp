#pragma once
// Where the engine's large and numerous allocations come from, and the memory it keeps between
// calls for reuse.
//
// Kept between calls, each kind bounded (64 MiB) and kept only because bench/bench_memory.py
// shows that it saves time (its figures are in bench/README.md):
//  - mapped regions of dropped tables, for the next table of the same size: a fresh mapping
//    costs a page fault and a zeroed page per 4 KiB on first touch, a kept one a memset;
//  - arena chunks of dropped snapshots and sheets' text stores, for the next ones;
//  - the blocks of the JSON writer's parallel stretches, for the next large document;
//  - spare memory of Python objects of the module's classes (binding/types.hpp).
// The cell records a sheet makes come from an arena of the sheet's on arena chunks
// (structs/sheet_arena.hpp); those of file readers and small snapshots from slabs of fixed-size
// blocks, whose chunks live as long as the process.
//
// One fork policy for all of it. Everything here is made before the module's code first runs
// (constant-initialized, or made while the module loads), so no fork can catch it half-made.
// Before a fork every lock of this module is taken, so that the child never copies a list in
// the middle of a change; after it the parent and the child (whose one thread is the thread that
// took them) let them go. The spare Python objects are touched only under the interpreter lock,
// which the forking Python thread holds, and need nothing.
#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace tbx::memory {

// Marks memory of a pool or arena that no record holds (poison) or that one now holds (unpoison),
// so that AddressSanitizer reports a use of it; nothing in other builds.
inline void poison([[maybe_unused]] const void* p, [[maybe_unused]] size_t n) noexcept {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_POISON_MEMORY_REGION(p, n);
#endif
}
inline void unpoison([[maybe_unused]] const void* p, [[maybe_unused]] size_t n) noexcept {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#endif
}

// --- Mapped regions: pages of their own (mmap), grown with mremap (which moves no bytes), given
// back with munmap the moment they are dropped. The ordinary allocator would keep large freed
// blocks inside its heap, where a table that doubled its way to a million entries would leave
// every smaller generation behind as resident memory. Below 256 KiB they come from calloc.

// `bytes` of memory, zeroed unless `zeroed` is false. A fresh mapping that the caller will write
// whole (`whole`: a table's slots) has its pages faulted in by one call rather than one trap into
// the kernel per page on first touch.
void* map(size_t bytes, bool zeroed, bool whole = false) noexcept;
// Grown (or shrunk) to `new_bytes`, keeping the contents; new bytes are zero.
void* remap(void* p, size_t bytes, size_t new_bytes) noexcept;
// Dropped. `keep`: the region may be kept for a later map_zeroed of the same size; otherwise (a
// buffer outgrown by its own table, which will not be asked for again soon) it goes back at once.
void unmap(void* p, size_t bytes, bool keep) noexcept;

// --- Arena chunks: aligned chunks of kArenaChunk bytes for arenas that find their owner from a
// record's address (the chunk's first bytes). Contents unspecified.
inline constexpr size_t kArenaChunk = size_t{256} << 10;
// `whole`: the caller will fill the chunk (its owner has filled one already): its pages are faulted
// in by one call, not one trap per page on first touch. A first chunk is not, since a small sheet
// would otherwise hold a whole chunk of resident pages.
void* take_arena_chunk(bool whole = false) noexcept;
void keep_arena_chunk(void* chunk) noexcept;  // kept for the next arena, or unmapped when full
// The owner that the arena chunk holding `p` names in its first bytes.
template <class Owner>
Owner* chunk_owner(const void* p) noexcept {
  const uintptr_t chunk = reinterpret_cast<uintptr_t>(p) & ~(uintptr_t{kArenaChunk} - 1);
  return *reinterpret_cast<Owner* const*>(chunk);
}

// Aborts with a diagnostic when a record's address uses more than the low 48 bits: cell tables
// keep a tag in the 16 bits above a record's address. Linux hands such addresses out only to a
// process that asks for them with an address hint, which tabrix never does; every block of
// record memory passes through here once, when it is obtained from the system.
void check_address_width(const void* p) noexcept;

// --- Text stores: the texts too long to sit inside a cell record, of the records one owner makes
// (a sheet's arena, a file reader). Blocks come in size classes of 16 bytes, with no header of
// their own, carved from arena chunks that the store owns (each chunk names its store in its
// first bytes). A block given back while the owner lives goes to the store's free list of its
// class, for the next text of that class; once the owner is done with it (close()), blocks are
// only counted off, and the chunks go back whole with the last of them. A sheet's arena goes
// further: it discards its store whole, with every text still in it, when its records go
// (structs/sheet_arena.hpp). Either way no text's memory is read when its records go.
//
// While a store is open, one thread at a time allocates from it and gives blocks back (a sheet
// arena's: the calling thread, core/README.md; a file reader's: the thread parsing). Once it
// is closed, blocks may come back from any thread, as snapshot records go: only the atomic count
// changes then.
class TextStore {
 public:
  static constexpr size_t kMaxBytes = 512;  // longer texts are allocated on their own

  static TextStore* create() noexcept;  // open, with the owner's count
  static TextStore* of(const char* block) noexcept { return chunk_owner<TextStore>(block); }

  // A block of at least n bytes (0 < n <= kMaxBytes), counted on the store.
  char* allocate(size_t n) noexcept;
  // Gives back a block of n bytes (the n it was allocated for).
  void free(char* block, size_t n) noexcept;
  // Gives back the counts of n blocks that are gone with their records; their memory is not
  // read.
  void release(size_t n) noexcept {
    if (n && count_.fetch_sub(n, std::memory_order_acq_rel) == n) destroy();
  }
  // The owner is done with the store: nothing more is allocated from it, and it goes with its
  // last block.
  void close() noexcept {
    open_ = false;
    release(1);
  }

  // Destroys the store with every block still in it, whatever its count: for an owner that
  // knows no block is read any more (a sheet arena whose records are all gone).
  void discard() noexcept { destroy(); }

  // Stores alive in the process (for leak checks).
  static size_t live() noexcept;

 private:
  static constexpr size_t kClass = 16;
  static constexpr size_t kClasses = kMaxBytes / kClass;
  TextStore() = default;
  ~TextStore() = default;
  void destroy() noexcept;
  void next_chunk() noexcept;

  std::atomic<size_t> count_{1};
  bool open_ = true;
  char* next_ = nullptr;
  char* end_ = nullptr;
  void* chunks_ = nullptr;  // the chunks, linked through the word after each one's store
  char* free_[kClasses] = {};
};

// --- Blocks of the JSON writer's stretches: malloc'd, so that a buffer can grow one with
// realloc and free it.
struct Block {
  char* p;
  size_t capacity;
};
// A kept block (of any size: the caller grows it as needed), or {nullptr, 0} when none is kept.
Block take_block() noexcept;
// Keeps a block for the next take_block, or frees it when the kept blocks are full.
void keep_block(Block b) noexcept;

// --- Slabs: fixed-size blocks for records that exist by the million. No per-block header (a
// 36-byte record costs 36 bytes, where malloc takes 48) and allocation is a pop from a free
// list. Blocks are 4-byte aligned: records that need more must say so in their size. They are
// carved from 2 MiB chunks kept for the life of the process. Make each slab while the module
// loads: its constructor enrols it in the fork policy.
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

  // The fork policy's hands on the lock.
  void lock() noexcept;
  void unlock() noexcept { busy_.clear(std::memory_order_release); }

 private:
  // A free block's first bytes hold the next free block (copied: blocks are only 4-byte aligned).
  static void* next_of(void* block) noexcept;
  static void set_next(void* block, void* next) noexcept;
  void refill() noexcept;

  size_t block_size_;
  std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
  void* free_ = nullptr;
  char* bump_ = nullptr;
  char* bump_end_ = nullptr;
  std::atomic<size_t> live_{0};
};

// --- The kinds of kept memory. In the build with the test hooks each can be stopped, so that
// bench/bench_memory.py measures what it saves within one process.
enum class Kept { Regions, ArenaChunks, JsonBlocks, Objects, Count };

#ifdef TABRIX_TESTING
inline std::atomic<bool> keeping_flags[static_cast<int>(Kept::Count)] = {true, true, true, true};
inline bool keeping(Kept k) noexcept {
  return keeping_flags[static_cast<int>(k)].load(std::memory_order_relaxed);
}
inline void set_keeping(Kept k, bool on) noexcept {
  keeping_flags[static_cast<int>(k)].store(on, std::memory_order_relaxed);
}
#else
constexpr bool keeping(Kept) noexcept { return true; }
#endif

}  // namespace tbx::memory
