#include "structs/sheet_arena.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace tbx {
namespace {

// Each chunk starts with the address of its arena, on a line of its own.
constexpr size_t kHeader = 64;
constexpr size_t kPerChunk = (memory::kArenaChunk - kHeader) / sizeof(Cell);

// Records made and gone in all sheet arenas. Write-side records are made by one calling thread
// at a time (core/README.md), so the count of those made needs no read-modify-write; records go
// on any thread.
std::atomic<size_t> g_made{0};
std::atomic<size_t> g_gone{0};

// A recycled record keeps its count word (0: freed) readable and links to the next free one
// through its payload; the rest stays poisoned under AddressSanitizer until it is made again.
constexpr size_t kCountBytes = sizeof(uint32_t);

}  // namespace

SheetArena* SheetArena::create() noexcept { return new SheetArena(); }

size_t SheetArena::live() noexcept {
  return g_made.load(std::memory_order_relaxed) - g_gone.load(std::memory_order_relaxed);
}

void SheetArena::next_chunk() noexcept {
  char* chunk = static_cast<char*>(memory::take_arena_chunk(!chunks_.empty()));
  chunks_.push_back(chunk);
  *reinterpret_cast<SheetArena**>(chunk) = this;
  next_ = chunk + kHeader;
  end_ = next_ + kPerChunk * sizeof(Cell);
  memory::poison(next_, end_ - next_);
}

Cell* SheetArena::make(uint32_t row, uint16_t col) noexcept {
  if (!free_ && later_.load(std::memory_order_relaxed)) {
    for (uintptr_t l = later_.exchange(0, std::memory_order_acquire); l;) {
      Cell* c = reinterpret_cast<Cell*>(l);
      std::memcpy(&l, static_cast<void*>(c), sizeof l);
      l &= ~uintptr_t{1};
      recycle(c);
    }
  }
  void* at;
  if (free_) {
    at = free_;
    memory::unpoison(at, sizeof(Cell));
    std::memcpy(&free_, &free_->v_, sizeof free_);
  } else {
    if (next_ == end_) next_chunk();
    at = next_;
    next_ += sizeof(Cell);
    memory::unpoison(at, sizeof(Cell));
  }
  ++made_;
  g_made.store(g_made.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  return new (at) Cell(row, col, Cell::kInArena | Cell::kInSheetArena | Cell::kFiled);
}

void SheetArena::free_now(Cell* c) noexcept {
  recycled_.fetch_add(1, std::memory_order_relaxed);
  g_gone.fetch_add(1, std::memory_order_relaxed);
  recycle(c);
}

void SheetArena::free_later(Cell* c) noexcept {
  recycled_.fetch_add(1, std::memory_order_relaxed);
  g_gone.fetch_add(1, std::memory_order_relaxed);
  // The count and coordinate hold the link to the next, tagged so that the count never reads
  // zero (a freed record's); the value and extras stay for the destructor.
  uintptr_t head = later_.load(std::memory_order_relaxed);
  do {
    const uintptr_t link = head | 1;
    std::memcpy(static_cast<void*>(c), &link, sizeof link);
  } while (!later_.compare_exchange_weak(head, reinterpret_cast<uintptr_t>(c),
                                         std::memory_order_release, std::memory_order_relaxed));
}

void SheetArena::recycle(Cell* c) noexcept {
  c->~Cell();
  c->rc_.reset(0);
  std::memcpy(static_cast<void*>(&c->v_), &free_, sizeof free_);
  free_ = c;
  memory::poison(reinterpret_cast<char*>(c) + kCountBytes, sizeof(Cell) - kCountBytes);
}

void SheetArena::compact_list() noexcept {
  // A record listed twice was recycled and made again in between.
  std::sort(outside_.begin(), outside_.end());
  outside_.erase(std::unique(outside_.begin(), outside_.end()), outside_.end());
  std::erase_if(outside_, [](const Cell* c) { return c->rc_.count() == 0; });
  list_bound_ = std::max<size_t>(64, 2 * outside_.size());
}

void SheetArena::destroy() noexcept {
  // Records left for free_later() still hold what they held (their first bytes are a tagged
  // link, never a zero count).
  compact_list();
  for (Cell* c : outside_) c->~Cell();
  if (texts_) texts_->discard();  // with every text still in it, unread
  for (void* chunk : chunks_) {
    memory::unpoison(chunk, memory::kArenaChunk);
    memory::keep_arena_chunk(chunk);
  }
  g_gone.fetch_add(made_ - recycled_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  delete this;
}

}  // namespace tbx
