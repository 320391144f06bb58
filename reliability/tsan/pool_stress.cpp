// Stress test of the worker pool under ThreadSanitizer (built and run by reliability/tsan.sh):
//  - many caller threads at once run find_first and filter_map over random data, mostly with
//    forced hand-off, and compare every result with the sequential answer;
//  - first-match races whose winner depends on timing;
//  - a pool call made from inside a chunk (nested use) completes.
// Forking while the pool is busy is tested from Python (tests/test_pool.py), with real hand-off
// in the parent and the child: ThreadSanitizer cannot follow threads started in a child of a
// multi-threaded parent.
// Prints one line per check and "N passed, N failed" at the end; exits non-zero on any failure.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "search/pool.hpp"

namespace pool = tbx::pool;

namespace {

int passed = 0, failed = 0;

void check(bool ok, const char* what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
  std::fflush(stdout);
  (ok ? passed : failed)++;
}

// One random round of every operation; false (with a message) on the first wrong result.
bool one_round(std::mt19937_64& rng, bool force) {
  const pool::Cost cost{.ns_per_item = 10.0, .force_pool = force};
  // A quarter of the rounds are tiny: fewer items than forced chunks.
  const size_t n = std::uniform_int_distribution<size_t>(0, rng() % 4 ? 20'000 : 100)(rng);
  const int range = std::uniform_int_distribution<int>(1, 1000)(rng);
  std::vector<int> data(n);
  for (int& v : data) v = std::uniform_int_distribution<int>(0, range - 1)(rng);
  const int target = std::uniform_int_distribution<int>(0, range)(rng);

  // find_first
  const size_t got = pool::find_first(n, [&](size_t i) { return data[i] == target; }, cost);
  const size_t want = static_cast<size_t>(std::find(data.begin(), data.end(), target) - data.begin());
  if (got != want) {
    std::printf("find_first: n=%zu target=%d got %zu want %zu\n", n, target, got, want);
    return false;
  }

  // filter_map with texts
  const std::vector<std::string> texts = pool::filter_map(
      n,
      [&](size_t i) {
        return data[i] % 3 == 0 ? std::optional<std::string>(std::to_string(data[i]) + "#" +
                                                             std::to_string(i))
                                : std::nullopt;
      },
      cost);
  std::vector<std::string> texts_want;
  for (size_t i = 0; i < n; ++i)
    if (data[i] % 3 == 0) texts_want.push_back(std::to_string(data[i]) + "#" + std::to_string(i));
  if (texts != texts_want) {
    std::printf("filter_map: n=%zu differs\n", n);
    return false;
  }
  return true;
}

bool many_callers(int threads, int rounds, uint64_t seed) {
  std::atomic<bool> ok{true};
  std::vector<std::thread> callers;
  for (int t = 0; t < threads; ++t) {
    callers.emplace_back([&, t] {
      std::mt19937_64 rng(seed + static_cast<uint64_t>(t));
      for (int r = 0; r < rounds && ok.load(); ++r) {
        // Mostly forced hand-off; now and then the inline path, racing the others.
        if (!one_round(rng, r % 5 != 4)) ok = false;
      }
    });
  }
  for (auto& c : callers) c.join();
  return ok;
}

void spin_for(std::chrono::microseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) {
  }
}

// First-match races whose outcome depends on which thread finds what first. 640 items in 64
// forced chunks of 10: the caller claims chunk 0 first and a helper usually claims chunk 1 while
// the caller is still slowed down in chunk 0. The lowest match must win either way.
bool timed_first_match() {
  struct Scenario {
    const char* name;
    size_t match_a, match_b;           // the two matches; match_a is the answer
    size_t slow_at;                    // the index whose examination is slow
    std::chrono::microseconds slow_for, b_delay;  // and how slow; b's examination too
  };
  using us = std::chrono::microseconds;
  const Scenario scenarios[] = {
      // The lower match is recorded first; a higher one found later must not replace it.
      {"higher match recorded last", 9, 10, 9, us(3000), us(8000)},
      // A higher match is known while the lower chunk is still short of its own match: the lower
      // chunk must still examine everything below the known match.
      {"lower chunk still examining", 9, 10, 8, us(3000), us(0)},
  };
  for (const Scenario& s : scenarios) {
    for (int rep = 0; rep < 3; ++rep) {
      const size_t got = pool::find_first(
          640,
          [&](size_t i) {
            if (i == s.slow_at) spin_for(s.slow_for);
            if (i == s.match_b) spin_for(s.b_delay);
            return i == s.match_a || i == s.match_b || i > s.match_b;
          },
          {.ns_per_item = 10.0, .force_pool = true});
      if (got != s.match_a) {
        std::printf("%s: got %zu want %zu\n", s.name, got, s.match_a);
        return false;
      }
    }
  }
  return true;
}

// The large-input path without forcing: chunk counts come from the cost estimate.
bool large_unforced() {
  const size_t n = 2'000'000;
  std::vector<uint32_t> data(n);
  std::mt19937 rng(3);
  for (auto& v : data) v = rng();
  const size_t at = n - 5;
  data[at] = 0xFFFFFFFFu;
  if (std::find(data.begin(), data.end(), 0xFFFFFFFFu) - data.begin() != static_cast<long>(at))
    return true;  // an earlier duplicate: nothing to test with this seed
  if (pool::find_first(n, [&](size_t i) { return data[i] == 0xFFFFFFFFu; }) != at) return false;
  auto kept = pool::filter_map(n, [&](size_t i) {
    return data[i] % 1000 == 0 ? std::optional<size_t>(i) : std::nullopt;
  });
  std::vector<size_t> want;
  for (size_t i = 0; i < n; ++i)
    if (data[i] % 1000 == 0) want.push_back(i);
  return kept == want;
}

// A pool call from inside a chunk: runs inline on a helper, hands off again on the caller.
bool nested() {
  const size_t outer = 64, inner = 5000;
  const auto hits = pool::filter_map(
      outer,
      [&](size_t i) {
        const bool found = pool::find_first(inner, [&](size_t j) { return j == i * 50; },
                                            {.ns_per_item = 10.0, .force_pool = true}) == i * 50;
        return found ? std::optional<size_t>(i) : std::nullopt;
      },
      {.ns_per_item = 10.0, .force_pool = true});
  return hits.size() == outer;
}

}  // namespace

// Usage: pool_stress [rounds per caller thread, default 40]
int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 40;
  std::printf("helper threads: %zu\n", pool::helper_count());
  check(many_callers(8, rounds, 1), "8 caller threads, random find_first/filter_map");
  check(pool::helper_chunks_run() > 0, "helper threads ran chunks");
  check(large_unforced(), "large inputs without forcing match the sequential answers");
  check(nested(), "pool calls from inside a chunk complete");
  check(timed_first_match(), "the lowest match wins whichever thread finds its match first");
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed || passed == 0 ? 1 : 0;
}
