// Engine-level thread test, meant to run under ThreadSanitizer (reliability/tsan.sh).
//
// It drives the engine the way the extension does, under the concurrency model of core/README.md:
// a mutex stands for the interpreter lock, and every thread that reads or changes a write-side
// record (a book, a sheet, a cell, a comment) holds it for each call, as every Python call on
// them does; snapshots are read with no lock at all. The concurrent paths are:
//  - threads search the shared "Data" sheet of a book, each query in its own hold of the
//    interpreter lock, on sheets large enough that the searches and the sort hand work to the
//    pool's helper threads, which read the cells while the caller waits;
//  - one thread copies that sheet again and again (each copy counts one more filing on every
//    record), deletes rows and columns of the copies (re-filing records shared with Data as
//    clones), writes new cells into the copies and searches them;
//  - snapshot-like sheets (in a Finder, never written) are searched by other threads with no lock,
//    by sheet (the first search of a sheet publishes its sorted list while others read it) and as
//    plain cell lists, and their finder's sheets are chosen by name and by regular expression;
//  - a writer changes another sheet of the same book (cells, setters, deletions, dimensions,
//    merges, comments) while two threads search it; an "interpreter" thread owns a third sheet;
//  - a JSON thread writes the whole book (in parallel stretches on the pool), and another thread
//    adds sheets and looks sheets up by name and position.
// Every search result is compared with a plain sequential reference: for sheets whose data is
// fixed, with answers computed before the threads start; for sheets being written, with a
// reference computed over the same cell list within the same hold of the interpreter lock.
//
//   engine_threads [seconds] [rows]      (defaults: 30 seconds, 9000 rows of 10 cells)
//   engine_threads probe-filings         (regression check: deletions beside copies)
//   engine_threads probe-arena           (handles on snapshot records kept in an arena)
//   engine_threads probe-json-copy       (copies beside the JSON writer's stretches)
//
// Prints one line per thread role with its counts and "N passed, N failed" at the end; exits
// non-zero on any wrong result (ThreadSanitizer adds its own exit code on a report).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/buffer.hpp"
#include "json/document.hpp"
#include "search/cell_search.hpp"
#include "search/pool.hpp"
#include "search/sheet_select.hpp"
#include "structs/book.hpp"
#include "structs/finder.hpp"
#include "structs/snapshot_builder.hpp"
#include "structs/sheet.hpp"
#include "utils/coords.hpp"
#include "utils/unicode.hpp"

using namespace tbx;
namespace search = tbx::search;
using Clock = std::chrono::steady_clock;

namespace {

// ---------------------------------------------------------------------------------------------
// Data

// The text a cell at (r, c) is first given: every value kind, padded texts for trimmed equality,
// long texts (kept on the heap), "Begin"/"End" markers for the pairing searches.
std::string text_for(uint32_t r, uint16_t c) {
  switch ((r * 31u + c * 7u) % 19u) {
    case 0: return "Total";
    case 1: return "  Total\t";
    case 2: return "Item " + std::to_string(r) + "-" + std::to_string(c);
    case 3: return "a long description of row " + std::to_string(r) + " holding Total inside";
    case 4: return std::to_string(r) + ".5";
    case 5: return std::to_string(r * 3 + c);
    case 6: return r % 2 ? "TRUE" : "false";
    case 7: return "2024-03-0" + std::to_string(1 + r % 9) + " 07:08:09";
    case 8: return "";
    case 9: return "-0.25e-3";
    case 10: return "nan";
    case 11: return "-inf";
    case 12: return "\xc3\x84rger Total\xc2\xa0";  // Ärger Total + no-break space
    case 13: return "12abc";
    case 14: return r % 50 == 0 ? "Begin" : "x" + std::to_string(c);
    case 15: return r % 50 == 25 ? "End" : "y" + std::to_string(r % 7);
    case 16: return "1e16";
    case 17: return "  2024-3-5 7:8:9";
    default: return "0.1";
  }
}

void fill(Sheet& s, uint32_t rows, uint16_t cols) {
  for (uint32_t r = 1; r <= rows; ++r)
    for (uint16_t c = 1; c <= cols; ++c) s.cell(r, c, text_for(r, c));
}

// A snapshot-like sheet: records made and filed directly, never written afterwards.
SheetHandle make_snapshot(std::string_view name, uint32_t rows, uint16_t cols) {
  auto sh = SheetHandle::adopt(new Sheet(name, "visible"));
  for (uint32_t r = 1; r <= rows; ++r) {
    for (uint16_t c = 1; c <= cols; ++c) {
      const std::string t = text_for(r, c);
      Cell* cell = Cell::create(r, c);
      cell->set_parsed(value_from_text(t), t);
      if ((r + c) % 13 == 0) cell->set_formula("=SUM(A1:B2)");
      cell->set_data_type_text((r + c) % 17 == 0 ? "e" : "n");
      sh->table().insert_or_replace(cell);
    }
  }
  return sh;
}

// ---------------------------------------------------------------------------------------------
// Queries and their sequential reference

enum class Op {
  CellByCoords, CellByRegex, CellByStr, CellByLetter, CellsByRegex, CellsByStr, RowsByRegex,
  ColsByRegex, MultiRegex, BetweenRegex, RangeRows, RangeCols, ValuesByColRows, ValuesByRowCols,
  ValueByCoords
};

struct Query {
  Op op;
  std::string a = {}, b = {};
  uint32_t row = 0, row2 = 0;
  uint16_t col = 0, col2 = 0;
  std::vector<uint32_t> rows = {};
  std::vector<uint16_t> cols = {};
};

// One answer: found cells as packed coordinates, texts, and a flag (readable reference, found).
struct Result {
  std::vector<uint64_t> cells;
  std::vector<std::string> texts;
  bool flag = false;
  bool operator==(const Result&) const = default;
};

uint64_t key(const Cell* c) { return (uint64_t{c->row()} << 16) | c->column(); }

Result of_cells(const std::vector<Cell*>& v) {
  Result r;
  for (Cell* c : v) r.cells.push_back(key(c));
  return r;
}
Result of_cell(const Cell* c) {
  Result r;
  if (c) r.cells.push_back(key(c));
  r.flag = c != nullptr;
  return r;
}

std::vector<Query> make_queries(uint32_t rows) {
  std::vector<Query> q;
  auto add = [&](Query x) { q.push_back(std::move(x)); };
  add({.op = Op::CellByCoords, .row = rows / 2, .col = 7});
  add({.op = Op::CellByCoords, .row = rows + 5, .col = 1});  // absent
  add({.op = Op::CellByRegex, .a = "Item " + std::to_string(rows - 3)});
  add({.op = Op::CellByRegex, .a = "no such text"});
  add({.op = Op::CellByStr, .a = "Total"});
  add({.op = Op::CellByStr, .a = " 2024-03-05 07:08:09 "});
  add({.op = Op::CellByLetter, .a = "$c$" + std::to_string(rows - 1)});
  add({.op = Op::CellByLetter, .a = "not a reference"});
  add({.op = Op::CellsByRegex, .a = "Total"});
  add({.op = Op::CellsByRegex, .a = "NaN"});
  add({.op = Op::CellsByRegex, .a = "-inf"});
  add({.op = Op::CellsByRegex, .a = "00025"});  // -0.25e-3 displays as -0.00025
  add({.op = Op::CellsByRegex, .a = "\xc3\x84"});
  add({.op = Op::CellsByStr, .a = "true"});
  add({.op = Op::CellsByStr, .a = "10000000000000000"});
  add({.op = Op::RowsByRegex, .a = "Total", .col = 4});
  add({.op = Op::ColsByRegex, .a = "Item", .row = rows / 3});
  add({.op = Op::MultiRegex, .a = "Begin", .b = "End"});
  add({.op = Op::BetweenRegex, .a = "Begin", .b = "End"});
  add({.op = Op::RangeRows, .row = rows / 4, .row2 = rows / 4 + 40});
  add({.op = Op::RangeCols, .col = 3, .col2 = 4});
  add({.op = Op::ValuesByColRows, .col = 5, .rows = {1, 2, 3, rows / 2, rows, rows + 1}});
  add({.op = Op::ValuesByRowCols, .row = rows / 5, .cols = {1, 3, 5, 7, 9, 11}});
  add({.op = Op::ValueByCoords, .row = rows / 7, .col = 4});
  return q;
}

Result run_engine(const Query& q, search::CellList l) {
  switch (q.op) {
    case Op::CellByCoords: return of_cell(search::first_at(q.row, q.col, l));
    case Op::CellByRegex: return of_cell(search::first_containing(q.a, l));
    case Op::CellByStr: return of_cell(search::first_trimmed_equal(q.a, l));
    case Op::CellByLetter: {
      const std::optional<Coordinate> at = read_a1(q.a);
      Result out = of_cell(at ? search::first_at(at->row, at->column, l) : nullptr);
      out.texts.push_back(at ? "readable" : "unreadable");
      return out;
    }
    case Op::CellsByRegex: return of_cells(search::all_containing(q.a, l));
    case Op::CellsByStr: return of_cells(search::all_trimmed_equal(q.a, l));
    case Op::RowsByRegex: return of_cells(search::containing_up_to_col(q.a, q.col, l));
    case Op::ColsByRegex: return of_cells(search::containing_up_to_row(q.a, q.row, l));
    case Op::MultiRegex: return of_cells(search::pair_ends(q.a, q.b, l));
    case Op::BetweenRegex: return of_cells(search::rows_of_first_pair(q.a, q.b, l));
    case Op::RangeRows: return of_cells(search::in_rows(q.row, q.row2, l));
    case Op::RangeCols: return of_cells(search::in_cols(q.col, q.col2, l));
    case Op::ValuesByColRows: {
      Result r;
      r.texts = search::texts_in_col_at_rows(q.col, q.rows, l);
      return r;
    }
    case Op::ValuesByRowCols: {
      Result r;
      r.texts = search::texts_in_row_at_cols(q.row, q.cols, l);
      return r;
    }
    case Op::ValueByCoords: {
      Result r;
      const auto v = search::display_text(search::first_at(q.row, q.col, l));
      r.flag = v.has_value();
      if (v) r.texts.push_back(*v);
      return r;
    }
  }
  return {};
}

// The reference: one front-to-back pass per query over display texts, no pool, no filters.
bool contains(const Cell& c, std::string_view pat) {
  char buf[kMaxNumberText];
  return c.display(buf).find(pat) != std::string_view::npos;
}
bool trimmed_equal(const Cell& c, std::string_view want) {
  char buf[kMaxNumberText];
  return unicode::trim_white_space(c.display(buf)) == unicode::trim_white_space(want);
}

Result run_reference(const Query& q, search::CellList l) {
  auto first = [&](auto pred) {
    for (Cell* c : l)
      if (pred(*c)) return of_cell(c);
    return of_cell(nullptr);
  };
  auto all = [&](auto pred) {
    std::vector<Cell*> out;
    for (Cell* c : l)
      if (pred(*c)) out.push_back(c);
    return of_cells(out);
  };
  auto pairs = [&](bool stop_after_first) {
    std::vector<Cell*> out;
    bool open = false;
    for (Cell* c : l) {
      if (!open && contains(*c, q.a)) {
        open = true;
        out.push_back(c);
      } else if (open && contains(*c, q.b)) {
        open = false;
        out.push_back(c);
        if (stop_after_first) break;
      }
    }
    return out;
  };
  switch (q.op) {
    case Op::CellByCoords:
      return first([&](const Cell& c) { return c.row() == q.row && c.column() == q.col; });
    case Op::CellByRegex: return first([&](const Cell& c) { return contains(c, q.a); });
    case Op::CellByStr: return first([&](const Cell& c) { return trimmed_equal(c, q.a); });
    case Op::CellByLetter: {
      const auto at = read_a1(q.a);
      Result out = at ? first([&](const Cell& c) {
        return c.row() == at->row && c.column() == at->column;
      })
                      : of_cell(nullptr);
      out.texts.push_back(at ? "readable" : "unreadable");
      return out;
    }
    case Op::CellsByRegex: return all([&](const Cell& c) { return contains(c, q.a); });
    case Op::CellsByStr: return all([&](const Cell& c) { return trimmed_equal(c, q.a); });
    case Op::RowsByRegex:
      return all([&](const Cell& c) { return c.column() <= q.col && contains(c, q.a); });
    case Op::ColsByRegex:
      return all([&](const Cell& c) { return c.row() <= q.row && contains(c, q.a); });
    case Op::MultiRegex: return of_cells(pairs(false));
    case Op::BetweenRegex: {
      const std::vector<Cell*> p = pairs(true);
      if (p.empty()) return {};
      const uint32_t from = p[0]->row(), to = p.size() >= 2 ? p[1]->row() : UINT32_MAX;
      return all([&](const Cell& c) { return c.row() >= from && c.row() <= to; });
    }
    case Op::RangeRows:
      return all([&](const Cell& c) { return c.row() >= q.row && c.row() <= q.row2; });
    case Op::RangeCols:
      return all([&](const Cell& c) { return c.column() >= q.col && c.column() <= q.col2; });
    case Op::ValuesByColRows: {
      Result r;
      for (Cell* c : l)
        if (c->column() == q.col && std::count(q.rows.begin(), q.rows.end(), c->row()))
          r.texts.push_back(search::display_string(*c));
      return r;
    }
    case Op::ValuesByRowCols: {
      Result r;
      for (Cell* c : l)
        if (c->row() == q.row && std::count(q.cols.begin(), q.cols.end(), c->column()))
          r.texts.push_back(search::display_string(*c));
      return r;
    }
    case Op::ValueByCoords: {
      Result r;
      for (Cell* c : l) {
        if (c->row() == q.row && c->column() == q.col) {
          r.flag = true;
          r.texts.push_back(search::display_string(*c));
          break;
        }
      }
      return r;
    }
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Bookkeeping

std::atomic<long> g_passed{0}, g_failed{0};
std::mutex g_print;

void fail(const char* who, const std::string& what) {
  g_failed.fetch_add(1);
  std::lock_guard g(g_print);
  std::printf("FAIL %s: %s\n", who, what.c_str());
  std::fflush(stdout);
}

void expect(bool ok, const char* who, const std::string& what) {
  if (ok) g_passed.fetch_add(1, std::memory_order_relaxed);
  else fail(who, what);
}

std::string describe(const Query& q) {
  return "query op " + std::to_string(static_cast<int>(q.op)) + " '" + q.a + "'";
}

struct Role {
  const char* name;
  std::atomic<long> rounds{0}, checks{0};
};

// Runs every query over `list` and compares with `want` (precomputed) or, when `want` is null,
// with the reference computed now over the same list.
void check_queries(const char* who, const std::vector<Query>& qs,
                   const std::vector<Result>* want, search::CellList list, Role& role) {
  for (size_t i = 0; i < qs.size(); ++i) {
    const Result got = run_engine(qs[i], list);
    const Result ref = want ? (*want)[i] : run_reference(qs[i], list);
    expect(got == ref, who, describe(qs[i]) + ": result differs from the sequential reference");
    role.checks.fetch_add(1, std::memory_order_relaxed);
  }
}

// Each query under its own hold of the interpreter lock `gil` (none for a snapshot), as each
// Python call takes it: the reference (precomputed, or computed now over the same list) is
// compared with the engine's.
void check_sheet_queries(const char* who, Sheet& sh, std::mutex* gil,
                         const std::vector<Query>& qs, const std::vector<Result>* want,
                         Role& role, size_t step = 1, size_t offset = 0, bool pause = false) {
  for (size_t i = offset % step; i < qs.size(); i += step) {
    // std::mutex is not fair: a searcher that never pauses would starve the writers.
    if (pause) std::this_thread::sleep_for(std::chrono::milliseconds(3));
    std::unique_lock<std::mutex> l;
    if (gil) l = std::unique_lock(*gil);
    SortedCells s = sh.sorted();
    const Result got = run_engine(qs[i], *s);
    const Result ref = want ? (*want)[i] : run_reference(qs[i], *s);
    expect(got == ref, who, describe(qs[i]) + ": result differs from the sequential reference");
    role.checks.fetch_add(1, std::memory_order_relaxed);
  }
}

// A search as the Python layer makes it: under the interpreter lock, found records get their
// own counts before the lock is dropped, and are released later.
std::vector<CellHandle> search_and_share(Sheet& sh, std::mutex& gil, std::string_view pat) {
  std::lock_guard l(gil);
  SortedCells sorted = sh.sorted();
  std::vector<CellHandle> out;
  for (Cell* c : search::all_containing(pat, *sorted)) out.push_back(CellHandle::share(c));
  return out;
}

bool json_is_balanced(std::string_view s) {
  // Not a full parser (the fuzz target json_writer has one): brackets balance outside strings.
  int depth = 0;
  bool in_str = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (in_str) {
      if (c == '\\') ++i;
      else if (c == '"') in_str = false;
    } else if (c == '"') in_str = true;
    else if (c == '{' || c == '[') ++depth;
    else if (c == '}' || c == ']') {
      if (--depth < 0) return false;
    }
  }
  return depth == 0 && !in_str && s.starts_with("{\"sheets\":[") && s.ends_with("]}");
}

// ---------------------------------------------------------------------------------------------
// The run

int run(double seconds, uint32_t rows) {
  constexpr uint16_t kCols = 10;
  const auto t0 = Clock::now();
  auto book = BookHandle::adopt(new Book);
  SheetHandle data = book->add_sheet("Data", "visible");
  fill(*data, rows, kCols);
  SheetHandle written = book->add_sheet("Written", "visible");
  const uint32_t written_rows = std::max<uint32_t>(rows / 10, 100);
  fill(*written, written_rows, kCols);
  SheetHandle owned = book->add_sheet("Owned", "visible");
  fill(*owned, 2000, kCols);

  auto finder = FinderHandle::adopt(new Finder(
      {make_snapshot("Snap One", rows, kCols), make_snapshot("Snap Two", rows / 10, kCols)}));
  SheetHandle snap = finder->sheets()[0];
  // The plain-list path: handles that keep snapshot records alive, searched with no lock.
  std::vector<CellHandle> listed;
  std::vector<Cell*> listed_ptrs;
  {
    // A list of its own: the snapshot's sorted list is left for the searchers to publish.
    std::vector<Cell*> all;
    snap->table().for_each([&](Cell* c) { all.push_back(c); });
    sort_cells(all);
    const std::vector<Cell*>* s = &all;
    for (size_t i = 0; i < s->size(); i += 2) {  // every other cell, in sheet order
      listed.push_back(CellHandle::share((*s)[i]));
      listed_ptrs.push_back((*s)[i]);
    }
  }

  const std::vector<Query> queries = make_queries(rows);
  std::vector<Result> want_data, want_snap, want_list;
  {
    SortedCells s = data->sorted();
    for (const Query& q : queries) want_data.push_back(run_reference(q, *s));
  }
  {
    std::vector<Cell*> all;
    snap->table().for_each([&](Cell* c) { all.push_back(c); });
    sort_cells(all);
    for (const Query& q : queries) want_snap.push_back(run_reference(q, all));
  }
  for (const Query& q : queries) want_list.push_back(run_reference(q, listed_ptrs));
  // The answers must not be empty everywhere, or the comparison would prove little.
  size_t nonempty = 0;
  for (const Result& r : want_data) nonempty += !r.cells.empty() || !r.texts.empty();
  expect(nonempty + 3 >= want_data.size(), "setup", "most reference answers are non-empty");

  const double setup_s = std::chrono::duration<double>(Clock::now() - t0).count();
  const uint64_t chunks_before = pool::helper_chunks_run();
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(seconds));
  auto running = [&] { return Clock::now() < deadline; };
  std::atomic<bool> copier_done{false};
  // The interpreter lock: every call on a write-side record holds it; snapshot searches do not.
  std::mutex interp;

  Role r_search{"data-searcher"}, r_snap{"snapshot-searcher"}, r_list{"list-searcher"},
      r_copy{"copier"}, r_write{"writer"}, r_wsearch{"written-searcher"},
      r_owner{"interpreter"}, r_json{"json"}, r_books{"book-reader"};
  std::vector<std::thread> threads;

  // Searches of the shared, fixed "Data" sheet, in parallel with each other and with copies.
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      while (running()) {
        check_sheet_queries("data-searcher", *data, &interp, queries, &want_data, r_search, 1, 0,
                            true);
        if (t == 0) {
          std::lock_guard gil(interp);
          expect(data->max_row() == rows && data->max_column() == kCols, "data-searcher",
                 "max_row/max_column");
          CellHandle c = data->find_cell(rows / 2, 3);
          expect(c && c->row() == rows / 2, "data-searcher", "find_cell");
          expect(data->cells().size() == size_t{rows} * kCols, "data-searcher", "cells()");
        }
        std::vector<CellHandle> held = search_and_share(*data, interp, "Total");
        expect(!held.empty(), "data-searcher", "shared search results");
        r_search.rounds.fetch_add(1);
      }
    });
  }

  // The snapshot sheet by sheet (two threads: the first search of each publishes the sorted list
  // the other may be reading or making), and a plain list of its cells, with no lock.
  for (int t = 0; t < 2; ++t) threads.emplace_back([&] {
    while (running()) {
      check_sheet_queries("snapshot-searcher", *snap, nullptr, queries, &want_snap, r_snap);
      const auto by_re = select::by_regex(*finder, "(?<=Snap )T[wW]o$");
      expect(by_re.compiled && by_re.sheet && by_re.sheet->name() == "Snap Two",
             "snapshot-searcher", "by_regex with look-behind");
      expect(select::by_name(*finder, "Snap One").get() == snap.get(), "snapshot-searcher",
             "by_name");
      r_snap.rounds.fetch_add(1);
    }
  });
  threads.emplace_back([&] {
    while (running()) {
      check_queries("list-searcher", queries, &want_list, listed_ptrs, r_list);
      const auto bad = select::by_regex(*finder, "([unclosed");
      expect(!bad.compiled && !bad.error.empty(), "list-searcher", "bad pattern reported");
      r_list.rounds.fetch_add(1);
    }
  });

  // Copies of the searched sheet: copy_sheet counts a filing on each of Data's records; deleting
  // rows and columns of a copy re-files the shared records as clones; new cells go only to
  // coordinates that Data does not have, so Data's values are never written.
  threads.emplace_back([&] {
    std::mt19937 rng(7);
    int kept_in_book = 0;
    while (running()) {
      BookHandle scratch = BookHandle::adopt(new Book);
      Book& target = kept_in_book < 1 ? *book : *scratch;
      if (&target == book.get()) ++kept_in_book;
      SheetHandle copy, second;
      {
        std::lock_guard gil(interp);
        copy = target.copy_sheet(*data);
        // A copy of the copy: both tables and Data file the same records now.
        second = scratch->copy_sheet(*copy);
        expect(copy->cell_count() == size_t{rows} * kCols, "copier", "copy has every cell");
        // Bands near the end: the records behind them are re-filed as clones (shared records
        // are never moved in place), and few enough that the interpreter lock is soon free.
        copy->delete_rows(rows - rng() % 100, 1 + rng() % 3);
        second->delete_cols(static_cast<uint16_t>(kCols - 1 - rng() % 2), 1);
        for (uint32_t r = rows + 1; r <= rows + 50; ++r) copy->cell(r, 1, "appended Total");
      }
      // Searches of the copies, like those of Data.
      // (an eighth of the queries per copy and round, in turn: a copy is as large as Data)
      const long round = r_copy.rounds.load();
      check_sheet_queries("copier", *copy, &interp, queries, nullptr, r_copy, 8, round);
      check_sheet_queries("copier", *second, &interp, queries, nullptr, r_copy, 8, round + 4);
      {
        std::lock_guard gil(interp);  // the copies' records go with them
        copy = SheetHandle();
        second = SheetHandle();
        scratch = BookHandle();
      }
      {
        // A copy of the written sheet too, written as JSON in a book of its own.
        std::lock_guard gil(interp);
        auto wbook = BookHandle::adopt(new Book);
        SheetHandle wcopy = wbook->copy_sheet(*written);
        json::Buffer out;
        std::string error;
        expect(json::write_book(*wbook, out, error) && json_is_balanced(out.view()), "copier",
               "scratch book JSON");
      }
      r_copy.rounds.fetch_add(1);
    }
    copier_done = true;
  });

  // The written sheet: its writer uses Sheet::cell and Cell setters; two threads search it.
  threads.emplace_back([&] {
    std::mt19937 rng(11);
    uint32_t top = written_rows;
    while (running()) {
      for (int k = 0; k < 40; ++k) {
        const uint32_t r = 1 + rng() % (top + 20);
        const uint16_t c = static_cast<uint16_t>(1 + rng() % (kCols + 2));
        // The interpreter lock is handed round between threads; std::mutex is not fair.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard gil(interp);
        CellHandle h = written->cell(r, c, text_for(r + k, c));
        if (r > top) top = r;
        r_write.checks.fetch_add(1, std::memory_order_relaxed);  // counts the writes
        switch (k % 9) {
          case 0: h->set_number(r * 0.25); break;
          case 1: h->set_integer(static_cast<int32_t>(r)); break;
          case 2: h->set_bool(k % 2); break;
          case 3: h->set_datetime({2020, 2, 29, 23, 59, 59, 1'000'000'000u}); break;
          case 4: h->set_formula("=A1+Total"); break;
          case 5: h->set_style("bold"); break;
          case 6: h->set_hidden_value("hidden Total"); break;
          case 7: h->set_data_type_text("inlineStr"); break;
          default: h->set_from_text("Total " + std::to_string(k)); break;
        }
      }
      std::lock_guard gil(interp);
      written->delete_rows(1 + rng() % top, 2);
      written->delete_cols(static_cast<uint16_t>(1 + rng() % kCols), 1);
      written->set_height_row(1 + rng() % top, 12.5);
      written->set_hidden_column(static_cast<uint16_t>(1 + rng() % kCols), true);
      written->add_merge_cells({1, 2, 1, 2});
      written->add_comment(1 + rng() % top, 1, "note Total", "tester");
      r_write.rounds.fetch_add(1);
    }
  });
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      while (running()) {
        check_sheet_queries("written-searcher", *written, &interp, queries, nullptr, r_wsearch, 1,
                            0, true);
        r_wsearch.rounds.fetch_add(1);
      }
    });
  }

  // The interpreter-like owner of "Owned": Cell setters, and searches in between.
  threads.emplace_back([&] {
    std::mt19937 rng(13);
    std::vector<CellHandle> handles;
    for (uint32_t r = 1; r <= 2000; r += 7) handles.push_back(owned->cell(r, 3, std::nullopt));
    while (running()) {
      std::unique_lock gil(interp);
      for (CellHandle& h : handles) {
        switch (rng() % 4) {
          case 0: h->set_from_text("Total " + std::to_string(rng() % 100)); break;
          case 1: h->set_number(std::ldexp(1.0, static_cast<int>(rng() % 200) - 100)); break;
          case 2: h->set_integer(static_cast<int32_t>(rng())); break;
          default: h->set_style("s" + std::to_string(rng() % 5)); break;
        }
      }
      gil.unlock();
      check_sheet_queries("interpreter", *owned, &interp, queries, nullptr, r_owner);
      gil.lock();
      owned->cell(2001 + rng() % 100, 1, "grown");
      r_owner.rounds.fetch_add(1);
    }
  });

  // The whole book as JSON, while sheets are added, copied into it and written.
  threads.emplace_back([&] {
    while (running()) {
      json::Buffer out;
      std::string error;
      {
        std::lock_guard gil(interp);
        const bool ok = json::write_book(*book, out, error);
        expect(ok && json_is_balanced(out.view()), "json", "book JSON is balanced");
      }
      r_json.checks.fetch_add(1);
      r_json.rounds.fetch_add(1);
      // The document holds the interpreter lock for long: leave the writers time in between.
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
  });

  // Sheets added to the book and looked up by name and position.
  threads.emplace_back([&] {
    int n = 0;
    while (running()) {
      std::unique_lock gil(interp);
      if (n < 100) {
        SheetHandle s = book->add_sheet("Extra " + std::to_string(n++), "hidden");
        s->cell(1, 1, "Total");
      }
      expect(book->sheet_named("Data").get() == data.get(), "book-reader", "sheet_named");
      expect(book->sheet_at(0).get() == data.get(), "book-reader", "sheet_at");
      expect(book->count() == book->sheets().size(), "book-reader", "count");
      r_books.rounds.fetch_add(1);
      r_books.checks.fetch_add(3);
      gil.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  for (std::thread& t : threads) t.join();
  const double run_s =
      std::chrono::duration<double>(Clock::now() - t0).count() - setup_s;
  const uint64_t chunks = pool::helper_chunks_run() - chunks_before;
  // The text searches estimate 6 ns a cell; above the pool's hand-off bar they must have used it.
  if (double(rows) * kCols * 6.0 >= pool::kHandOffWorthNs)
    expect(chunks > 0, "pool", "work was handed to helper threads");
  expect(copier_done.load(), "copier", "finished");
  // Data's records were never written: the fixed answers still hold after all of the above.
  Role after{"after"};
  check_sheet_queries("after", *data, &interp, queries, &want_data, after);

  std::printf("threads: %zu plus %zu pool helper(s); rows %u x %u columns per large sheet\n",
              threads.size(), pool::helper_count(), rows, unsigned{kCols});
  std::printf("setup %.1f s, concurrent phase %.1f s, pool chunks run by helpers: %llu\n",
              setup_s, run_s, static_cast<unsigned long long>(chunks));
  for (Role* r : {&r_search, &r_snap, &r_list, &r_copy, &r_write, &r_wsearch, &r_owner, &r_json,
                  &r_books})
    std::printf("  %-18s rounds %6ld  checks %7ld\n", r->name, r->rounds.load(), r->checks.load());
  std::printf("%ld passed, %ld failed\n", g_passed.load(), g_failed.load());
  return g_failed.load() == 0 ? 0 : 1;
}

// Regression check of the filing counts: one thread copies a sheet again and again while another
// deletes rows of an earlier copy, each call under the interpreter lock, as in the extension.
// Once the later copies are dropped, every record of the sheet is filed by the sheet and, if it
// still files it, the earlier copy: its count must say exactly that, or held Cells would lose
// their writes (a count too high) or copies would share moved records (too low).
int probe_filings() {
  std::mutex interp;
  auto book = BookHandle::adopt(new Book);
  SheetHandle a = book->add_sheet("A", "visible");
  fill(*a, 2000, 5);
  SheetHandle b = book->copy_sheet(*a);
  std::atomic<bool> go{false};
  auto scratch = BookHandle::adopt(new Book);
  std::thread copier([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 60; ++i) {
      std::lock_guard gil(interp);
      scratch->copy_sheet(*a);
    }
  });
  std::thread deleter([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 60; ++i) {
      std::lock_guard gil(interp);
      b->delete_rows(1, 1);
    }
  });
  go = true;
  copier.join();
  deleter.join();
  int wrong = 0;
  {
    std::lock_guard gil(interp);
    scratch = BookHandle();
    a->table().for_each([&](Cell* c) {
      const Cell* in_b = b->table().find(c->row(), c->column());
      wrong += c->other_filings() != (in_b == c ? 1u : 0u);
    });
  }
  std::printf("probe-filings: %d wrong counts\n", wrong);
  return wrong ? 1 : 0;
}

}  // namespace

// Copies of a sheet beside the JSON document of its book, each call under the interpreter lock:
// a copy counts a filing in the byte that holds the data type code, which the JSON writer's
// helper threads read while the calling thread waits for them.
int probe_json_copy() {
  std::mutex interp;
  auto book = BookHandle::adopt(new Book);
  SheetHandle a = book->add_sheet("A", "visible");
  fill(*a, 400, 5);
  std::atomic<bool> go{false};
  auto scratch = BookHandle::adopt(new Book);
  std::thread copier([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 60; ++i) {
      std::lock_guard gil(interp);
      scratch->copy_sheet(*a);
    }
  });
  std::thread writer([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 20; ++i) {
      std::lock_guard gil(interp);
      json::Buffer out;
      std::string error;
      json::write_book(*book, out, error);
    }
  });
  go = true;
  copier.join();
  writer.join();
  std::printf("probe-json-copy: finished (a report above is a regression)\n");
  return 0;
}

// Snapshot arenas: a sheet built with SnapshotBuilder keeps its records in an arena and holds
// no count on them; a handle elsewhere counts on its record, and the first such handle takes a
// count on the arena. Four threads take and drop handles on the same records over and over (the
// record counts cross zero in both directions, racing each other) and keep a last set of them;
// then this thread drops the sheet, and the threads read their records through the handles they
// kept before dropping them. Every record must hold the text it was built with (the later of two
// cells at one coordinate wins), and the arena must go with the last handle.
int probe_arena() {
  constexpr size_t kCells = 60000;
  constexpr int kThreads = 4;
  std::vector<std::string> texts(kCells);
  for (size_t i = 0; i < kCells; ++i) texts[i] = "t" + std::to_string(i) + std::string(i % 23, '-');
  auto coordinate = [](size_t i) {  // every 1000th cell repeats the coordinate of the one 500 before
    const size_t at = i % 1000 == 999 ? i - 500 : i;
    return std::pair<uint32_t, uint16_t>(static_cast<uint32_t>(at / 10 + 1), static_cast<uint16_t>(at % 10 + 1));
  };
  std::atomic<int> failures{0};
  const size_t live_before = Cell::live();
  for (int round = 0; round < 3; ++round) {
    SheetHandle sheet;
    {
      SnapshotBuilder b("S", "visible", kCells);
      for (size_t i = 0; i < kCells; ++i) {
        CellFields f{};
        std::tie(f.row, f.col) = coordinate(i);
        f.has_value = true;
        f.value = texts[i];
        f.data_type = "s";
        f.read_value();
        b.add(f);
      }
      sheet = b.finish();
    }
    for (size_t k = 0; k < kCells; ++k) texts[k][0] = 'X';  // copied when added: free to change
    std::vector<Cell*> cells;  // borrowed: valid while the sheet is held
    std::vector<size_t> source;
    for (size_t i = 0; i < kCells; ++i) {
      if (i % 1000 == 499) continue;  // replaced by the repeat 500 later
      auto [r, c] = coordinate(i);
      Cell* cell = sheet->table().find(r, c);
      if (!cell) {
        ++failures;
        continue;
      }
      cells.push_back(cell);
      source.push_back(i);
    }
    std::atomic<int> ready{0};
    std::atomic<bool> dropped{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::vector<CellHandle> kept;
        for (int pass = 0; pass < 3; ++pass) {
          kept.clear();
          for (size_t k = static_cast<size_t>(t) % 3; k < cells.size(); k += 3) kept.push_back(CellHandle::share(cells[k]));
        }
        ready.fetch_add(1);
        while (!dropped.load()) std::this_thread::yield();
        for (size_t j = 0, k = static_cast<size_t>(t) % 3; j < kept.size(); ++j, k += 3) {
          std::string want = texts[source[k]];
          want[0] = 't';
          if (kept[j]->text() != want) failures.fetch_add(1);
        }
      });
    }
    while (ready.load() < kThreads) std::this_thread::yield();
    sheet = SheetHandle();
    dropped.store(true);
    for (auto& th : threads) th.join();
    for (size_t k = 0; k < kCells; ++k) texts[k][0] = 't';
  }
  const size_t live_after = Cell::live();
  std::printf("probe-arena: %d wrong records, %zu records left alive\n", failures.load(), live_after - live_before);
  return failures.load() || live_after != live_before ? 1 : 0;
}

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "probe-arena") == 0) return probe_arena();
  if (argc > 1 && std::strcmp(argv[1], "probe-filings") == 0) return probe_filings();
  if (argc > 1 && std::strcmp(argv[1], "probe-json-copy") == 0) return probe_json_copy();
  const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
  const uint32_t rows = argc > 2 ? static_cast<uint32_t>(std::atol(argv[2])) : 9000;
  return run(seconds, rows);
}
