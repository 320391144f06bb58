/*
 * Applies a worksheet's hyperlinks to its cells: apply_links indexes the records by place, reads
 * each link's reference with corner(), and give() hands the link's text to each target place,
 * either filling a formula cell without a cached result or making a new text cell. Merged ranges
 * steer the targets through holds() and covered(). Counters shared by all links bound the cells
 * made and places visited.
 */
#include "xlsx/sheet_links.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "structs/value.hpp"

namespace tbx::xlsx {
namespace {

// The grid's row and column counts, the bounds corner() accepts.
constexpr int64_t kRows = 1'048'576, kCols = 16'384;
// Cells a sheet's range links may make, and places they may visit: a link over a whole grid
// must not cost the grid.
constexpr uint64_t kMadeCap = uint64_t{1} << 20, kVisitCap = uint64_t{1} << 22;

// "B12" or "$B$12", letters in either case.
bool corner(std::string_view p, int64_t& row, int64_t& col) {
  size_t i = 0;
  if (i < p.size() && p[i] == '$') ++i;
  col = 0;
  const size_t a = i;
  // At most three letters are read, so in "ABCD1" the D fails the digit loop below; "$AB$3" gives
  // col 1*26+2 = 28 and row 3.
  for (; i < p.size() && i - a < 3; ++i) {
    const char ch = p[i];
    if (ch >= 'A' && ch <= 'Z') col = col * 26 + (ch - 'A' + 1);
    else if (ch >= 'a' && ch <= 'z') col = col * 26 + (ch - 'a' + 1);
    else break;
  }
  if (i == a || col > kCols) return false;
  if (i < p.size() && p[i] == '$') ++i;
  // Seven digits at most are left for the row: enough for 1048576, and too few for the loop to
  // overflow.
  if (i == p.size() || p.size() - i > 7) return false;
  row = 0;
  for (; i < p.size(); ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    row = row * 10 + (p[i] - '0');
  }
  return row >= 1 && row <= kRows;
}

// Columns never exceed 16384, so they fit in the low 16 bits and each place gets its own key.
uint64_t key(int64_t row, int64_t col) { return (static_cast<uint64_t>(row) << 16) | static_cast<uint64_t>(col); }

bool holds(const MergeCell& m, int64_t row, int64_t col) {
  return row >= m.start_row && row <= m.end_row && col >= m.start_col && col <= m.end_col;
}

}  // namespace

void apply_links(const std::vector<SheetLink>& links, const std::map<std::string, std::string>& targets,
                 const std::vector<MergeCell>& merges, const std::vector<Cell*>& uncached,
                 CellList& cells) {
  if (links.empty()) return;
  std::unordered_map<uint64_t, Cell*> at;
  at.reserve(cells.size());
  for (PageVector<Cell*>& b : cells.blocks())
    for (Cell* c : b) at[key(c->row(), c->column())] = c;  // of two at one place, the later
  // Uncached formula cells not yet given a text; give() erases one as it fills it, so only the
  // first link to reach it sets its value.
  std::unordered_set<const Cell*> open(uncached.begin(), uncached.end());
  uint64_t made = 0, visits = 0;

  auto covered = [&](const std::vector<const MergeCell*>& near, int64_t row, int64_t col) {
    for (const MergeCell* m : near)
      if (holds(*m, row, col) && !(row == m->start_row && col == m->start_col)) return true;
    return false;
  };
  // Gives (row, col) the text unless it holds a value already.
  auto give = [&](int64_t row, int64_t col, const std::string& text) {
    auto it = at.find(key(row, col));
    if (it != at.end()) {
      Cell* c = it->second;
      if (open.erase(c)) c->set_parsed(value_from_text(text), text);  // the formula's result
      return;
    }
    // Past kMadeCap, places without a record get nothing, for this link and every later one.
    if (made >= kMadeCap) return;
    ++made;
    Cell* c = Cell::create(static_cast<uint32_t>(row), static_cast<uint16_t>(col));
    ParsedValue p;
    p.kind = Kind::Text;
    c->set_parsed(p, text);
    c->set_data_type(DataType::S);
    cells.push_back(c);
    at.emplace(key(row, col), c);
  };

  std::vector<const MergeCell*> near;
  for (const SheetLink& link : links) {
    std::string text;
    bool has_text = false;
    if (!link.id.empty()) {
      auto t = targets.find(link.id);
      // A target that is found but empty falls back to the location, as a missing id does.
      if (t != targets.end() && !t->second.empty()) text = t->second, has_text = true;
    }
    if (!has_text && link.has_location) text = link.location, has_text = true;
    if (!has_text) continue;
    const std::string_view ref = link.ref;
    const size_t colon = ref.find(':');
    int64_t r1, c1, r2, c2;
    if (!corner(ref.substr(0, colon), r1, c1)) continue;
    if (colon == std::string_view::npos) {
      near.clear();
      for (const MergeCell& m : merges)
        if (holds(m, r1, c1)) near.push_back(&m);
      if (covered(near, r1, c1)) {
        // The top left cell of the first merged range that holds it takes the link.
        const MergeCell* m = near.front();
        give(m->start_row, m->start_col, text);
      } else {
        give(r1, c1, text);
      }
      continue;
    }
    if (!corner(ref.substr(colon + 1), r2, c2)) continue;
    near.clear();
    // Only ranges overlapping the link's rectangle are kept, so covered() checks few ranges per
    // place.
    for (const MergeCell& m : merges)
      if (m.start_row <= r2 && m.end_row >= r1 && m.start_col <= c2 && m.end_col >= c1) near.push_back(&m);
    // visits is shared by all links: once it reaches kVisitCap, range links give nothing more,
    // while single-cell links still apply.
    for (int64_t r = r1; r <= r2 && visits < kVisitCap; ++r)
      for (int64_t c = c1; c <= c2 && ++visits <= kVisitCap; ++c)
        if (!covered(near, r, c)) give(r, c, text);
  }
}

}  // namespace tbx::xlsx
