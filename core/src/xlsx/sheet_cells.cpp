#include "xlsx/sheet_cells.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "xlsx/serial.hpp"
#include "xlsx/xml_out.hpp"

namespace tbx::xlsx {
namespace {

// The written form of a record. For the check (kCheck) a date-time is only marked as written:
// its serial or text is not needed there, and its text never fails a check.
template <bool kCheck>
OutCell from_record(const Cell& c, const StyleTable* styles, char* buf) noexcept {
  OutCell o;
  o.row = c.row();
  o.col = c.column();
  bool is_date = false;
  switch (c.kind()) {
    case Kind::Empty: break;
    case Kind::Text:
      o.kind = CellKind::Text;
      o.text = c.text();
      break;
    case Kind::Number:
      if (std::isfinite(c.number())) {
        o.kind = CellKind::Number;
        o.number = c.number();
      }
      break;
    case Kind::Integer:
      o.kind = CellKind::Integer;
      o.integer = c.integer();
      break;
    case Kind::Bool:
      o.kind = CellKind::Bool;
      o.boolean = c.boolean();
      break;
    case Kind::DateTime:
      if (kCheck) {
        o.kind = CellKind::Number;
      } else if (const std::optional<double> serial = datetime_serial(c.datetime())) {
        o.kind = CellKind::Number;
        o.number = *serial;
        is_date = true;
      } else {
        o.kind = CellKind::Text;
        o.text = std::string_view(buf, format_datetime_display(c.datetime(), buf));
      }
      break;
  }
  if (c.is_formula()) {
    std::string_view f = *c.formula();
    if (!f.empty() && f.front() == '=') f.remove_prefix(1);
    if (!f.empty()) {
      o.has_formula = true;
      o.formula = f;
    }
  }
  if (styles && styles->enabled) {
    if (const std::string* id = c.style()) {
      o.styled = true;
      const auto it = styles->ids.find(*id);
      if (it == styles->ids.end()) o.bad_style = true;
      else o.xf = is_date ? it->second.second : it->second.first;
    } else if (is_date) {
      o.xf = styles->date_xf;
    }
  } else if (is_date && styles) {
    o.xf = styles->date_xf;
  }
  return o;
}

inline bool writes(const OutCell& c) noexcept {
  return c.kind != CellKind::Blank || c.has_formula || c.styled;
}

// Whether a plain text cell goes to the shared string table: readers undo _xHHHH_ escapes
// there (openpyxl only there), so texts that need them are not written inline.
inline bool shared_text(const OutCell& c, unsigned needs) noexcept {
  return !c.has_formula && c.kind == CellKind::Text && (needs & kCodes);
}

void put_row_open(Buffer& out, uint32_t row, const RowRecord* rec) {
  char* p = out.room(64 + 2 * kMaxNumberText);
  p = lit(p, "<row r=\"");
  p = put_int(p, row);
  *p++ = '"';
  if (rec) {
    if (!std::isnan(rec->height)) {
      p = lit(p, " ht=\"");
      p += format_number_json(rec->height, p);
      p = lit(p, "\" customHeight=\"1\"");
    }
    if (rec->hidden) p = lit(p, " hidden=\"1\"");
  }
  out.advance_to(p);
}

const RowRecord* row_record(const std::vector<RowRecord>& rows, uint32_t row) {
  auto it = std::lower_bound(rows.begin(), rows.end(), row,
                             [](const RowRecord& rec, uint32_t r) { return rec.row < r; });
  return it != rows.end() && it->row == row ? &*it : nullptr;
}

// The shortest text of a fraction 1 <= a < 2^31 with 16 or 17 significant digits (date-time
// serials, computed amounts), or null. With a = m / 2^s exactly, the candidate of k decimals
// nearest to a is D = round(m * 10^k / 2^s), in 128-bit integers; it reads back as a when
// |D * 2^s - m * 10^k| is below 10^k / 2. A candidate that reads back stays one with more
// decimals, so the first count that works is the shortest, and its nearest candidate is the one
// the general formatter picks. Null when 15 digits already work (a shorter text may), on an
// exact tie of either kind, and for a power of two (whose lower neighbour is nearer).
char* put_long_fraction(char* p, double v) noexcept {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  const uint64_t m = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
  const int s = 1075 - static_cast<int>((bits >> 52) & 0x7FF);
  if (s < 22 || s > 52 || m == uint64_t{1} << 52) return nullptr;
  static constexpr uint64_t kPow10[] = {
      1ull,       10ull,       100ull,       1000ull,       10000ull,       100000ull,
      1000000ull, 10000000ull, 100000000ull, 1000000000ull, 10000000000ull, 100000000000ull,
      1000000000000ull, 10000000000000ull, 100000000000000ull, 1000000000000000ull,
      10000000000000000ull};
  const uint64_t whole = m >> s;
  int int_digits = 1;
  while (int_digits < 10 && whole >= kPow10[int_digits]) ++int_digits;
  using u128 = unsigned __int128;
  for (int digits = 15; digits <= 17; ++digits) {
    const int k = digits - int_digits;
    const u128 scaled = static_cast<u128>(m) * kPow10[k];
    const u128 half = u128{1} << (s - 1);
    if ((scaled & ((half << 1) - 1)) == half) return nullptr;  // two candidates equally near
    const u128 d = (scaled + half) >> s;
    const u128 back = d << s;
    const u128 twice = 2 * (back > scaled ? back - scaled : scaled - back);
    if (twice == kPow10[k]) return nullptr;
    if (twice > kPow10[k]) continue;
    if (digits == 15) return nullptr;
    if (v < 0) *p++ = '-';
    char* end = std::to_chars(p, p + 24, static_cast<uint64_t>(d)).ptr;
    if (end - p != digits) return nullptr;  // not reached: d has exactly `digits` digits
    std::memmove(p + int_digits + 1, p + int_digits, static_cast<size_t>(k));
    p[int_digits] = '.';
    return end + 1;
  }
  return nullptr;
}

// A number as the document writer writes it (shortest round trip). Amounts with at most four
// decimals are written from their scaled integer: m / 10^4 reading back as exactly v means m's
// digits, trailing zeros dropped, are the shortest that do (below 2^32 the candidates 10^-4
// apart are far wider spaced than v's neighbours, so no other reads back), and the general
// formatter finds the same.
inline char* put_number_at(char* p, double v) noexcept {
  const double a = v < 0 ? -v : v;
  if (a > 0 && a < 4294967296.0) {
    const double r = std::nearbyint(a * 10000.0);
    if (r / 10000.0 == a) {
      uint64_t m = static_cast<uint64_t>(r);
      int decimals = 4;
      while (decimals > 0 && m % 10 == 0) {
        m /= 10;
        --decimals;
      }
      static constexpr uint64_t kPow10[] = {1, 10, 100, 1000, 10000};
      if (v < 0) *p++ = '-';
      p = std::to_chars(p, p + 24, m / kPow10[decimals]).ptr;
      *p++ = '.';
      if (decimals == 0) {
        *p++ = '0';
      } else {
        uint64_t frac = m % kPow10[decimals];
        for (int k = decimals - 1; k >= 0; --k) {
          p[k] = static_cast<char>('0' + frac % 10);
          frac /= 10;
        }
        p += decimals;
      }
      return p;
    }
  }
  // A fraction from 1 up: the plain shortest form is the point form, as the document writer's.
  if (a >= 1 && a < 1e16 && a != std::floor(a)) {
    if (char* end = put_long_fraction(p, v)) return end;
    return std::to_chars(p, p + kMaxNumberText, v).ptr;
  }
  return p + format_number_json(v, p);
}

void put_value(Buffer& out, const OutCell& c) {
  switch (c.kind) {
    case CellKind::Blank: break;
    case CellKind::Text: put_text(out, c.text); break;
    case CellKind::Number: put_number(out, c.number); break;
    case CellKind::Integer: put_integer(out, c.integer); break;
    case CellKind::Bool: out.put(c.boolean ? '1' : '0'); break;
  }
}
}  // namespace

size_t utf16_units(std::string_view s) noexcept {
  size_t units = 0;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    units += (c & 0xC0) != 0x80;  // a lead byte or an ASCII byte starts a code point
    units += c >= 0xF0;           // four-byte sequences need a surrogate pair
  }
  return units;
}

OutCell RecordCells::operator()(size_t i, char* buf) const noexcept {
  return from_record<false>(*cells[i], styles, buf);
}

OutCell RecordCells::checked(size_t i) const noexcept {
  return from_record<true>(*cells[i], styles, nullptr);
}

template <class Get>
void scan_stretch(const Get& get, size_t b, size_t e, StretchScan& s) noexcept {
  for (size_t i = b; i < e; ++i) {
    const OutCell c = get.checked(i);
    if (s.error.kind == CellError::None) {
      if (c.row < 1 || c.row > kMaxRows || c.col < 1 || c.col > kMaxColumns) {
        s.error.kind = CellError::OutsideGrid;
      } else if (c.kind == CellKind::Text && c.text.size() > kMaxTextUnits &&
                 utf16_units(c.text) > kMaxTextUnits) {
        s.error.kind = CellError::TextTooLong;
      } else if (c.bad_style) {
        s.error.kind = CellError::UnknownStyle;
      }
      if (s.error.kind != CellError::None) {
        s.error.row = c.row;
        s.error.col = c.col;
        return;
      }
    }
    if (!writes(c)) continue;
    if (c.kind == CellKind::Text && !c.has_formula && shared_text(c, text_needs(c.text))) {
      ++s.shared;
    }
    s.last_row = c.row;
    s.last_col = c.col;
    s.min_row = std::min(s.min_row, c.row);
    s.max_row = std::max(s.max_row, c.row);
    s.min_col = std::min(s.min_col, c.col);
    s.max_col = std::max(s.max_col, c.col);
  }
}

void put_bare_rows(Buffer& out, const std::vector<RowRecord>& rows, uint32_t after,
                   uint32_t before) {
  auto it = std::upper_bound(rows.begin(), rows.end(), after,
                             [](uint32_t r, const RowRecord& rec) { return r < rec.row; });
  for (; it != rows.end() && it->row < before; ++it) {
    if (std::isnan(it->height) && !it->hidden) continue;
    put_row_open(out, it->row, &*it);
    out.put("/>");
  }
}

// The cell elements of cells [b, e), with the row elements they open and close.
template <class Get>
void put_stretch(Buffer& out, Buffer& shared, const Get& get, size_t b, size_t e, OpenRow open,
                 uint64_t shared_index, const std::vector<RowRecord>& rows) {
  char buf[kMaxNumberText];
  uint32_t open_row = open.row;
  // The column a cell without a reference takes; 0 at the start of a row, which always names
  // its first cell.
  uint16_t next_col = open.row ? static_cast<uint16_t>(open.col + 1) : 0;
  for (size_t i = b; i < e; ++i) {
    const OutCell c = get(i, buf);
    if (!writes(c)) continue;
    if (c.row != open_row) {
      next_col = 0;
      if (open_row) out.put("</row>");
      put_bare_rows(out, rows, open_row, c.row);
      put_row_open(out, c.row, row_record(rows, c.row));
      out.put('>');
      open_row = c.row;
    }
    char* p = out.room(48 + kMaxNumberText);
    if (c.col == next_col) {
      // The cell right after the previous one in its row: readers take the next column, and
      // the reference (about a quarter of the bytes of a small cell) is left out.
      p = lit(p, "<c");
    } else {
      p = lit(p, "<c r=\"");
      p += format_letter_coordinate(c.row, c.col, p);
      *p++ = '"';
    }
    next_col = static_cast<uint16_t>(c.col + 1);
    if (c.xf) {
      p = lit(p, " s=\"");
      p = put_int(p, c.xf);
      *p++ = '"';
    }
    if (c.has_formula) {
      if (c.kind == CellKind::Text) p = lit(p, " t=\"str\"");
      else if (c.kind == CellKind::Bool) p = lit(p, " t=\"b\"");
      p = lit(p, "><f>");
      out.advance_to(p);
      put_formula(out, c.formula);
      out.put("</f><v>");
      put_value(out, c);
      out.put("</v></c>");
      continue;
    }
    switch (c.kind) {
      case CellKind::Blank: p = lit(p, "/>"); break;
      case CellKind::Text: {
        const unsigned needs = text_needs(c.text);
        if (shared_text(c, needs)) {
          p = lit(p, " t=\"s\"><v>");
          p = put_int(p, shared_index++);
          p = lit(p, "</v></c>");
          shared.put(needs & kPreserve ? "<si><t xml:space=\"preserve\">" : "<si><t>");
          put_text(shared, c.text);
          shared.put("</t></si>");
          break;
        }
        p = needs & kPreserve ? lit(p, " t=\"inlineStr\"><is><t xml:space=\"preserve\">")
                              : lit(p, " t=\"inlineStr\"><is><t>");
        if (!(needs & (kEntities | kCodes)) && c.text.size() <= 256) {
          // The common short text: copied into the room already reserved.
          out.advance_to(p);
          p = out.room(c.text.size() + 24);
          // An empty view may have no data pointer, which memcpy must not get.
          if (!c.text.empty()) std::memcpy(p, c.text.data(), c.text.size());
          p += c.text.size();
        } else {
          out.advance_to(p);
          put_text(out, c.text, needs);
          p = out.room(24);
        }
        p = lit(p, "</t></is></c>");
        break;
      }
      case CellKind::Number:
        p = lit(p, "><v>");
        p = put_number_at(p, c.number);
        p = lit(p, "</v></c>");
        break;
      case CellKind::Integer:
        p = lit(p, "><v>");
        p = put_int(p, c.integer);
        p = lit(p, "</v></c>");
        break;
      case CellKind::Bool:
        p = c.boolean ? lit(p, " t=\"b\"><v>1</v></c>") : lit(p, " t=\"b\"><v>0</v></c>");
        break;
    }
    out.advance_to(p);
  }
}

template void scan_stretch(const RecordCells&, size_t, size_t, StretchScan&) noexcept;
template void scan_stretch(const PreparedCells&, size_t, size_t, StretchScan&) noexcept;
template void put_stretch(json::Buffer&, json::Buffer&, const RecordCells&, size_t, size_t,
                          OpenRow, uint64_t, const std::vector<RowRecord>&);
template void put_stretch(json::Buffer&, json::Buffer&, const PreparedCells&, size_t, size_t,
                          OpenRow, uint64_t, const std::vector<RowRecord>&);

}  // namespace tbx::xlsx
