#include "utils/allocator.hpp"

#include <pthread.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace tbx::memory {
namespace {

constexpr size_t kMaxKeptBytes = size_t{64} << 20;  // per kind

// --- Mapped regions ---

constexpr size_t kMapped = size_t{256} << 10;

size_t rounded(size_t bytes) noexcept {
  const size_t page = 4096;
  return (bytes + page - 1) & ~(page - 1);
}

// Regions of dropped tables, kept for the next request of the same size: a report process makes
// and drops tables of the same sizes again and again.
class KeptRegions {
 public:
  void* take(size_t bytes) noexcept {
    std::lock_guard<std::mutex> g(mu);
    for (Region& r : regions_) {
      if (r.p && r.bytes == bytes) {
        held_ -= bytes;
        return std::exchange(r.p, nullptr);
      }
    }
    return nullptr;
  }
  // Keeps [p, p + bytes); the regions kept longest make room when needed (they go back to the
  // system). False when the region is too large to keep at all.
  bool keep(void* p, size_t bytes) noexcept {
    if (bytes > kMaxKeptBytes || !keeping(Kept::Regions)) return false;
    std::lock_guard<std::mutex> g(mu);
    for (;;) {
      Region* free_slot = nullptr;
      for (Region& r : regions_) {
        if (!r.p) free_slot = &r;
      }
      if (free_slot && held_ + bytes <= kMaxKeptBytes) {
        *free_slot = {p, bytes, ++clock_};
        held_ += bytes;
        return true;
      }
      Region* oldest = nullptr;
      for (Region& r : regions_) {
        if (r.p && (!oldest || r.kept_at < oldest->kept_at)) oldest = &r;
      }
      munmap(oldest->p, oldest->bytes);
      held_ -= oldest->bytes;
      oldest->p = nullptr;
    }
  }

  std::mutex mu;

 private:
  struct Region {
    void* p = nullptr;
    size_t bytes = 0;
    uint64_t kept_at = 0;
  };
  Region regions_[16];
  size_t held_ = 0;
  uint64_t clock_ = 0;
};

// --- Arena chunks ---

// Chunks of dropped arenas: fresh pages cost a fault and a zeroing on first touch, which would be
// most of a snapshot's build time.
class KeptChunks {
 public:
  void* take() noexcept {
    std::lock_guard<std::mutex> g(mu);
    return count_ ? chunks_[--count_] : nullptr;
  }
  bool keep(void* chunk) noexcept {
    if (!keeping(Kept::ArenaChunks)) return false;
    std::lock_guard<std::mutex> g(mu);
    if (count_ == kMax) return false;
    chunks_[count_++] = chunk;
    return true;
  }

  std::mutex mu;

 private:
  static constexpr size_t kMax = kMaxKeptBytes / kArenaChunk;
  void* chunks_[kMax] = {};
  size_t count_ = 0;
};

// --- Blocks of the JSON stretches ---

class KeptBlocks {
 public:
  Block take() noexcept {
    std::lock_guard<std::mutex> g(mu);
    if (count_ == 0) return {nullptr, 0};
    const Block b = blocks_[--count_];
    held_ -= b.capacity;
    return b;
  }
  void keep(Block b) noexcept {
    if (!b.p) return;
    if (keeping(Kept::JsonBlocks)) {
      std::lock_guard<std::mutex> g(mu);
      if (count_ < kSlots && held_ + b.capacity <= kMaxKeptBytes) {
        blocks_[count_++] = b;
        held_ += b.capacity;
        return;
      }
    }
    std::free(b.p);
  }

  std::mutex mu;

 private:
  // A document takes one block per stretch: a few per helper thread.
  static constexpr size_t kSlots = 64;
  Block blocks_[kSlots] = {};
  size_t count_ = 0;
  size_t held_ = 0;
};

// --- Slabs ---

// Chunks of 2 MiB: records are made by the million, and few large chunks keep the allocator's
// bookkeeping out of the way. No huge-page advice: on virtual machines the first touch of a
// fresh huge page can cost far more than the page faults it saves (bench/README.md).
constexpr size_t kChunk = size_t{2} << 20;

class Slabs {
 public:
  void enrol(SlabPool* s) noexcept {
    const size_t i = count_.fetch_add(1, std::memory_order_relaxed);
    if (i >= kMax) std::abort();  // a fixed handful of record kinds
    pools_[i].store(s, std::memory_order_release);
  }
  template <class F>
  void for_each(F&& f) noexcept {
    const size_t n = count_.load(std::memory_order_acquire);
    for (size_t i = 0; i < n && i < kMax; ++i)
      if (SlabPool* s = pools_[i].load(std::memory_order_acquire)) f(*s);
  }

 private:
  static constexpr size_t kMax = 8;
  std::atomic<SlabPool*> pools_[kMax] = {};
  std::atomic<size_t> count_{0};
};

// Constant-initialized: usable before (and whatever the order of) any code that runs while the
// module loads, and never destroyed, so a thread still working at exit finds them intact.
constinit KeptRegions kept_regions;
constinit KeptChunks kept_chunks;
constinit KeptBlocks kept_blocks;
constinit Slabs slabs;

// --- The fork policy ---

void before_fork() noexcept {
  slabs.for_each([](SlabPool& s) { s.lock(); });
  kept_regions.mu.lock();
  kept_chunks.mu.lock();
  kept_blocks.mu.lock();
}

void after_fork() noexcept {  // in the parent and in the child alike
  kept_blocks.mu.unlock();
  kept_chunks.mu.unlock();
  kept_regions.mu.unlock();
  slabs.for_each([](SlabPool& s) { s.unlock(); });
}

const bool fork_policy_installed = pthread_atfork(before_fork, after_fork, after_fork) == 0;

}  // namespace

namespace {
// Faults in every page of a fresh mapping with one call, for memory its user writes whole (a
// table's slots, an arena chunk filled front to back): the first touch of each 4 KiB page would
// otherwise trap into the kernel once per page, which under virtualisation costs a microsecond or
// more each. Kernels without MADV_POPULATE_WRITE refuse it, and the pages come on first touch.
void populate(void* p, size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
  (void)madvise(p, bytes, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)bytes;
#endif
}
}  // namespace

void* map(size_t bytes, bool zeroed, bool whole) noexcept {
  if (bytes < kMapped) {
    void* p = zeroed ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
    if (!p) std::abort();  // allocation failure ends the process
    return p;
  }
  if (void* kept = kept_regions.take(rounded(bytes))) {
    if (zeroed) std::memset(kept, 0, rounded(bytes));
    return kept;
  }
  void* p = mmap(nullptr, rounded(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) std::abort();
  if (whole) populate(p, rounded(bytes));
  return p;
}

void* remap(void* p, size_t bytes, size_t new_bytes) noexcept {
  if (bytes >= kMapped && new_bytes >= kMapped) {
    void* q = mremap(p, rounded(bytes), rounded(new_bytes), MREMAP_MAYMOVE);
    if (q == MAP_FAILED) std::abort();
    return q;
  }
  void* q = map(new_bytes, true);
  std::memcpy(q, p, bytes < new_bytes ? bytes : new_bytes);
  unmap(p, bytes, false);
  return q;
}

void unmap(void* p, size_t bytes, bool keep) noexcept {
  if (bytes < kMapped) std::free(p);
  else if (!keep || !kept_regions.keep(p, rounded(bytes))) munmap(p, rounded(bytes));
}

void* take_arena_chunk(bool whole) noexcept {
#if !defined(__SANITIZE_ADDRESS__)  // under AddressSanitizer every chunk is fresh and freed at once
  if (void* kept = kept_chunks.take()) return kept;
  // Twice the size, trimmed to the aligned middle: mmap aligns to pages only.
  void* m = mmap(nullptr, 2 * kArenaChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) std::abort();  // allocation failure ends the process
  const uintptr_t start = reinterpret_cast<uintptr_t>(m);
  const uintptr_t aligned = (start + kArenaChunk - 1) & ~(uintptr_t{kArenaChunk} - 1);
  if (aligned > start) munmap(m, aligned - start);
  if (aligned + kArenaChunk < start + 2 * kArenaChunk)
    munmap(reinterpret_cast<void*>(aligned + kArenaChunk), start + kArenaChunk - aligned);
  void* p = reinterpret_cast<void*>(aligned);
  if (whole) populate(p, kArenaChunk);
#else
  void* p = std::aligned_alloc(kArenaChunk, kArenaChunk);
  if (!p) std::abort();
#endif
  check_address_width(static_cast<char*>(p) + kArenaChunk - 1);
  return p;
}

void keep_arena_chunk(void* chunk) noexcept {
#if !defined(__SANITIZE_ADDRESS__)
  if (!kept_chunks.keep(chunk)) munmap(chunk, kArenaChunk);
#else
  std::free(chunk);
#endif
}

void check_address_width(const void* p) noexcept {
  if ((reinterpret_cast<uintptr_t>(p) >> 48) != 0) {
    std::fprintf(stderr,
                 "tabrix: memory at %p lies beyond 48 bits of address space, which cell tables "
                 "cannot file\n",
                 p);
    std::abort();
  }
}

// --- Text stores ---

namespace {
// Each chunk starts with its store and the next chunk of that store, on a line of their own.
constexpr size_t kStoreHeader = 64;
std::atomic<size_t> g_stores{0};
}  // namespace

TextStore* TextStore::create() noexcept {
  g_stores.fetch_add(1, std::memory_order_relaxed);
  return new TextStore();
}

size_t TextStore::live() noexcept { return g_stores.load(std::memory_order_relaxed); }

void TextStore::next_chunk() noexcept {
  char* chunk = static_cast<char*>(take_arena_chunk(chunks_ != nullptr));
  void* header[2] = {this, chunks_};
  std::memcpy(chunk, header, sizeof header);
  chunks_ = chunk;
  next_ = chunk + kStoreHeader;
  end_ = chunk + kArenaChunk;
  poison(next_, end_ - next_);  // unpoisoned block by block as they are handed out
}

char* TextStore::allocate(size_t n) noexcept {
  const size_t c = (n - 1) / kClass;  // class c holds blocks of (c + 1) * 16 bytes
  const size_t bytes = (c + 1) * kClass;
  char* p = free_[c];
  if (p) {
    unpoison(p, bytes);
    std::memcpy(&free_[c], p, sizeof(char*));
  } else {
    if (static_cast<size_t>(end_ - next_) < bytes) next_chunk();
    p = next_;
    next_ += bytes;
    unpoison(p, bytes);
  }
  count_.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void TextStore::free(char* block, size_t n) noexcept {
  if (open_) {
    const size_t c = (n - 1) / kClass;
    std::memcpy(block, &free_[c], sizeof(char*));
    free_[c] = block;
    poison(block, (c + 1) * kClass);
  }
  release(1);
}

void TextStore::destroy() noexcept {
  for (void* chunk = chunks_; chunk;) {
    void* header[2];
    std::memcpy(header, chunk, sizeof header);
    unpoison(chunk, kArenaChunk);
    keep_arena_chunk(chunk);
    chunk = header[1];
  }
  g_stores.fetch_sub(1, std::memory_order_relaxed);
  delete this;
}

Block take_block() noexcept { return kept_blocks.take(); }

void keep_block(Block b) noexcept { kept_blocks.keep(b); }

SlabPool::SlabPool(size_t block_size) noexcept : block_size_((block_size + 3) & ~size_t{3}) {
  if (block_size_ < sizeof(void*)) block_size_ = sizeof(void*);
  (void)fork_policy_installed;
  slabs.enrol(this);
}

void* SlabPool::next_of(void* block) noexcept {
  void* next;
  std::memcpy(&next, block, sizeof next);
  return next;
}

void SlabPool::set_next(void* block, void* next) noexcept { std::memcpy(block, &next, sizeof next); }

void SlabPool::lock() noexcept {
  for (unsigned spins = 0; busy_.test_and_set(std::memory_order_acquire); ++spins) {
    if (spins > 64) std::this_thread::yield();
  }
}

void SlabPool::refill() noexcept {
  auto* chunk = static_cast<char*>(std::aligned_alloc(kChunk, kChunk));
  if (!chunk) std::abort();  // allocation failure ends the process
  check_address_width(chunk + kChunk - 1);
  bump_ = chunk;
  bump_end_ = chunk + kChunk - (kChunk % block_size_);
}

void* SlabPool::allocate() noexcept {
#if defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer every block is its own allocation, so a use after free is caught.
  live_.fetch_add(1, std::memory_order_relaxed);
  void* m = std::malloc(block_size_);
  if (!m) std::abort();
  check_address_width(static_cast<char*>(m) + block_size_ - 1);
  return m;
#endif
  lock();
  void* p;
  if (free_) {
    p = free_;
    free_ = next_of(p);
  } else {
    if (bump_ == bump_end_) refill();
    p = bump_;
    bump_ += block_size_;
  }
  // Counted under the lock: a plain store, not a second atomic read-modify-write.
  live_.store(live_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  unlock();
  return p;
}

void SlabPool::allocate_many(void** out, size_t n) noexcept {
#if defined(__SANITIZE_ADDRESS__)
  for (size_t i = 0; i < n; ++i) out[i] = allocate();
  return;
#endif
  lock();
  for (size_t i = 0; i < n; ++i) {
    if (free_) {
      out[i] = free_;
      free_ = next_of(free_);
    } else {
      if (bump_ == bump_end_) refill();
      out[i] = bump_;
      bump_ += block_size_;
    }
  }
  live_.store(live_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  unlock();
}

void SlabPool::deallocate_many(void* const* blocks, size_t n) noexcept {
#if defined(__SANITIZE_ADDRESS__)
  for (size_t i = 0; i < n; ++i) deallocate(blocks[i]);
  return;
#endif
  if (n == 0) return;
  // Linked before the lock is taken: blocks[0] ends up at the head of the free list.
  for (size_t i = 0; i + 1 < n; ++i) set_next(blocks[i], blocks[i + 1]);
  lock();
  set_next(blocks[n - 1], free_);
  free_ = blocks[0];
  live_.store(live_.load(std::memory_order_relaxed) - n, std::memory_order_relaxed);
  unlock();
}

void SlabPool::deallocate(void* p) noexcept {
#if defined(__SANITIZE_ADDRESS__)
  live_.fetch_sub(1, std::memory_order_relaxed);
  std::free(p);
  return;
#endif
  lock();
  set_next(p, free_);
  free_ = p;
  live_.store(live_.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  unlock();
}

}  // namespace tbx::memory
