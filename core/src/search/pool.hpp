#pragma once
// The process-wide data-parallel worker pool: first match and ordered filter over index ranges,
// and plain chunked runs (the JSON writer's stretches).
//
// A fixed set of helper threads (one fewer than the processors this process may run on, at least
// one) is started the first time work is handed off. Work is split into chunks of contiguous
// indices; helpers and the calling thread claim chunks from a shared counter, so the caller always
// works too and can finish its own job alone when every helper is busy elsewhere. Several threads
// may call at once: each call is its own job, and no call ever waits on a chunk that nobody has
// claimed.
//
// Handing work to a helper and waiting for it costs microseconds, so a call runs inline on the
// calling thread unless its estimated cost (items times `Cost::ns_per_item`) is worth far more
// than that; see `kHandOffWorthNs`.
//
// Predicates and mapping functions run on helper threads as well as on the caller:
// they must be safe to call from several threads at once (each index is given to one call only),
// must not touch Python objects, and must not throw. A pool call
// made from inside a chunk is allowed; on a helper thread it runs inline.
//
// After fork() the child has no helper threads; the pool forgets the parent's helpers and jobs and
// starts fresh helpers the next time the child hands work off. The parent is unaffected.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace tbx::pool {

// The estimated work of one call.
struct Cost {
  // Time one thread spends on one item.
  double ns_per_item = 10.0;
  // Hand work to the helpers whatever the size and cut it into many small chunks. For tests only,
  // so that small inputs still exercise the threads.
  bool force_pool = false;
};

// A job estimated below this runs inline: waking a sleeping helper can take tens of microseconds,
// and the woken helper may first take the caller's own processor, so only work far larger than
// the wake-up gains from a hand-off (bench/README.md has the measurements behind the figure).
inline constexpr double kHandOffWorthNs = 500'000.0;

// Helper threads this process uses (started or not): hardware threads available minus one, at
// least one.
size_t helper_count() noexcept;

// Chunks run by helper threads so far in this process (a child starts from its parent's count).
// Lets tests prove that work really left the calling thread.
uint64_t helper_chunks_run() noexcept;

namespace detail {

using ChunkFn = void (*)(void* ctx, size_t chunk);

// Runs fn(ctx, c) once for every c in [0, chunks), on helpers and on the calling thread, and
// returns when all have finished. Everything the chunks wrote is visible to the caller then.
void run_chunks(size_t chunks, ChunkFn fn, void* ctx) noexcept;

// How many chunks to cut a job of `n` items and `total_ns` estimated nanoseconds into; 1 means
// run inline on the calling thread.
size_t plan_chunks(size_t n, double total_ns, bool force_pool) noexcept;

// The index range of chunk `c` when [0, n) is cut into `chunks` nearly equal stretches.
struct Range {
  size_t begin, end;
};
inline Range chunk_range(size_t n, size_t chunks, size_t c) noexcept {
  const size_t base = n / chunks, extra = n % chunks;
  const size_t begin = base * c + std::min(c, extra);
  return {begin, begin + base + (c < extra ? 1 : 0)};
}

template <class F>
void run(size_t chunks, F& f) noexcept {
  run_chunks(
      chunks, [](void* ctx, size_t c) { (*static_cast<F*>(ctx))(c); }, &f);
}

inline void lower_to(std::atomic<size_t>& best, size_t i) noexcept {
  size_t cur = best.load(std::memory_order_relaxed);
  while (i < cur && !best.compare_exchange_weak(cur, i, std::memory_order_relaxed)) {
  }
}

}  // namespace detail

// The lowest i in [0, n) with pred(i) true, or n: exactly what a front-to-back scan returns,
// whatever the timing or the number of threads. Once a match is known, indices after it are not
// examined (chunks entirely after it are skipped, chunks running past it stop).
template <class Pred>
size_t find_first(size_t n, Pred&& pred, Cost cost = {}) {
  const size_t chunks = detail::plan_chunks(n, static_cast<double>(n) * cost.ns_per_item,
                                            cost.force_pool);
  if (chunks <= 1) {
    for (size_t i = 0; i < n; ++i)
      if (pred(i)) return i;
    return n;
  }
  // The only state the chunks share: the lowest match found so far, which only ever decreases.
  // Every index below the final value has been examined, since a chunk stops at i only on a match
  // or when a match below i is already known.
  std::atomic<size_t> best{n};
  auto body = [&](size_t c) {
    const auto [b, e] = detail::chunk_range(n, chunks, c);
    for (size_t i = b; i < e; ++i) {
      if (best.load(std::memory_order_relaxed) <= i) return;
      if (pred(i)) {
        detail::lower_to(best, i);
        return;
      }
    }
  };
  detail::run(chunks, body);
  return best.load(std::memory_order_relaxed);
}

// fn(i) -> std::optional<T> for every i in [0, n); the values present, in increasing order of i.
// Each chunk collects its own stretch and the stretches are joined in order (moved, not copied).
template <class Fn>
auto filter_map(size_t n, Fn&& fn, Cost cost = {}) {
  using Opt = std::remove_cvref_t<std::invoke_result_t<Fn&, size_t>>;
  using T = typename Opt::value_type;
  std::vector<T> out;
  const size_t chunks = detail::plan_chunks(n, static_cast<double>(n) * cost.ns_per_item,
                                            cost.force_pool);
  if (chunks <= 1) {
    for (size_t i = 0; i < n; ++i)
      if (Opt v = fn(i)) out.push_back(std::move(*v));
    return out;
  }
  std::vector<std::vector<T>> parts(chunks);
  auto body = [&](size_t c) {
    const auto [b, e] = detail::chunk_range(n, chunks, c);
    std::vector<T>& part = parts[c];
    for (size_t i = b; i < e; ++i)
      if (Opt v = fn(i)) part.push_back(std::move(*v));
  };
  detail::run(chunks, body);
  size_t total = 0;
  for (const auto& p : parts) total += p.size();
  out.reserve(total);
  for (auto& p : parts) out.insert(out.end(), std::make_move_iterator(p.begin()),
                                   std::make_move_iterator(p.end()));
  return out;
}

}  // namespace tbx::pool
