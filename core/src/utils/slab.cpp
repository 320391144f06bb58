#include "utils/slab.hpp"

#include <pthread.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace tbx {

namespace {
// Chunks of 2 MiB: cells are made by the million, and few large chunks keep the allocator's
// bookkeeping out of the way. No huge-page advice: on virtual machines the first touch of a
// fresh huge page can cost far more than the page faults it saves (bench/README.md).
constexpr size_t kChunk = size_t{2} << 20;

// The arena chunks kept for reuse, and the lock that guards them (reset in a forked child, where
// the thread that held it does not exist).
struct KeptChunks {
  static constexpr size_t kMax = (size_t{64} << 20) / arena_chunks::kSize;
  std::mutex mu;
  void* chunks[kMax];
  size_t n = 0;
};

KeptChunks& kept_chunks() noexcept;

// Made while the module is loaded, so that no fork() can catch its making half-way; lives for
// the process.
KeptChunks* make_kept_chunks() noexcept {
  auto* c = new KeptChunks;
  pthread_atfork(nullptr, nullptr, [] { new (&kept_chunks().mu) std::mutex(); });
  return c;
}

KeptChunks* const loaded_kept_chunks = make_kept_chunks();

KeptChunks& kept_chunks() noexcept { return *loaded_kept_chunks; }

}  // namespace

void check_address_width(const void* p) noexcept {
  if ((reinterpret_cast<uintptr_t>(p) >> 48) != 0) {
    std::fprintf(stderr, "tabrix: memory at %p lies beyond 48 bits of address space, which cell tables cannot file\n", p);
    std::abort();
  }
}

namespace arena_chunks {

void* take() noexcept {
#if !defined(__SANITIZE_ADDRESS__)  // under AddressSanitizer every chunk is fresh and freed at once
  {
    KeptChunks& k = kept_chunks();
    std::lock_guard g(k.mu);
    if (k.n) return k.chunks[--k.n];
  }
  // Twice the size, trimmed to the aligned middle: mmap aligns to pages only.
  void* m = mmap(nullptr, 2 * kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) std::abort();  // allocation failure ends the process
  const uintptr_t start = reinterpret_cast<uintptr_t>(m);
  const uintptr_t aligned = (start + kSize - 1) & ~(uintptr_t{kSize} - 1);
  if (aligned > start) munmap(m, aligned - start);
  if (aligned + kSize < start + 2 * kSize) munmap(reinterpret_cast<void*>(aligned + kSize), start + kSize - aligned);
  void* p = reinterpret_cast<void*>(aligned);
#else
  void* p = std::aligned_alloc(kSize, kSize);
  if (!p) std::abort();
#endif
  check_address_width(static_cast<char*>(p) + kSize - 1);
  return p;
}

void give(void* chunk) noexcept {
#if !defined(__SANITIZE_ADDRESS__)
  {
    KeptChunks& k = kept_chunks();
    std::lock_guard g(k.mu);
    if (k.n < KeptChunks::kMax) {
      k.chunks[k.n++] = chunk;
      return;
    }
  }
  munmap(chunk, kSize);
#else
  std::free(chunk);
#endif
}

}  // namespace arena_chunks

SlabPool::SlabPool(size_t block_size) noexcept : block_size_((block_size + 3) & ~size_t{3}) {
  if (block_size_ < sizeof(void*)) block_size_ = sizeof(void*);
}

void* SlabPool::next_of(void* block) noexcept {
  void* next;
  std::memcpy(&next, block, sizeof next);
  return next;
}

void SlabPool::set_next(void* block, void* next) noexcept {
  std::memcpy(block, &next, sizeof next);
}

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

}  // namespace tbx
