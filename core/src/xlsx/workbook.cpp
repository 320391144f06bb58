#include "xlsx/workbook.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "search/pool.hpp"
#include "utils/coords.hpp"
#include "xlsx/deflate.hpp"
#include "xlsx/serial.hpp"
#include "xlsx/xml_text.hpp"

namespace tbx::xlsx {

size_t utf16_units(std::string_view s) noexcept {
  size_t units = 0;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    units += (c & 0xC0) != 0x80;  // a lead byte or an ASCII byte starts a code point
    units += c >= 0xF0;           // four-byte sequences need a surrogate pair
  }
  return units;
}

namespace {

// Cells per stretch: one stretch is rendered and compressed by one thread (about 700 KiB of
// XML), and a batch of stretches is in memory at once.
constexpr size_t kStretch = 16'384;
constexpr size_t kBatch = 16;
// Below this many cells a sheet is written by the calling thread alone.
constexpr size_t kParallelFrom = 24'576;

template <size_t N>
inline char* lit(char* p, const char (&s)[N]) noexcept {
  std::memcpy(p, s, N - 1);
  return p + N - 1;
}

template <class I>
inline char* put_int(char* p, I v) noexcept {
  return std::to_chars(p, p + 24, v).ptr;
}

void put_number(Buffer& out, double v) {
  char* p = out.room(kMaxNumberText);
  out.commit(format_number_json(v, p));
}

template <class I>
void put_integer(Buffer& out, I v) {
  char* p = out.room(24);
  out.advance_to(put_int(p, v));
}

void put_ref(Buffer& out, uint32_t row, uint16_t col) {
  char* p = out.room(kMaxLetterCoordinate);
  out.commit(format_letter_coordinate(row, col, p));
}

// The written form of a record.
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
      if (const std::optional<double> serial = datetime_serial(c.datetime())) {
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

// What the check learns of one stretch of cells.
struct StretchScan {
  uint64_t shared = 0;   // texts for the shared string table
  uint32_t last_row = 0; // row of the last written cell, 0 when none
  uint16_t last_col = 0; // and its column
  uint32_t min_row = UINT32_MAX, max_row = 0;
  uint16_t min_col = UINT16_MAX, max_col = 0;
  CellError error;
};

struct RecordCells {
  std::span<Cell* const> cells;
  const StyleTable* styles;
  size_t size() const noexcept { return cells.size(); }
  OutCell operator()(size_t i, char* buf) const noexcept { return from_record(*cells[i], styles, buf); }
};

struct PreparedCells {
  const std::vector<OutCell>* cells;
  size_t size() const noexcept { return cells->size(); }
  OutCell operator()(size_t i, char*) const noexcept { return (*cells)[i]; }
};

template <class Get>
void scan_stretch(const Get& get, size_t b, size_t e, StretchScan& s) noexcept {
  char buf[kMaxNumberText];
  for (size_t i = b; i < e; ++i) {
    const OutCell c = get(i, buf);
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
    if (c.kind == CellKind::Text && !c.has_formula && shared_text(c, text_needs(c.text))) ++s.shared;
    s.last_row = c.row;
    s.last_col = c.col;
    s.min_row = std::min(s.min_row, c.row);
    s.max_row = std::max(s.max_row, c.row);
    s.min_col = std::min(s.min_col, c.col);
    s.max_col = std::max(s.max_col, c.col);
  }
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

// Row records without cells in rows (after, before): empty row elements.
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

const RowRecord* row_record(const std::vector<RowRecord>& rows, uint32_t row) {
  auto it = std::lower_bound(rows.begin(), rows.end(), row,
                             [](const RowRecord& rec, uint32_t r) { return rec.row < r; });
  return it != rows.end() && it->row == row ? &*it : nullptr;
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

// Where the cells before a stretch left off: the row whose element is open (0: none) and the
// column of its last cell.
struct OpenRow {
  uint32_t row = 0;
  uint16_t col = 0;
};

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
          std::memcpy(p, c.text.data(), c.text.size());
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
        p += format_number_json(c.number, p);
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

constexpr std::string_view kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kPackageRelNs =
    "http://schemas.openxmlformats.org/package/2006/relationships";

// A relationships part: its head, then one relationship per call, then "</Relationships>".
void begin_relationships(Buffer& out) {
  out.clear();
  out.put(kXmlHead);
  out.put("<Relationships xmlns=\"");
  out.put(kPackageRelNs);
  out.put("\">");
}

// Relationship rId<id> of type <type> (a name under the officeDocument relationships) to the
// target <head><number><tail>, the number left out when 0.
void put_relationship(Buffer& out, size_t id, std::string_view type, std::string_view head,
                      size_t number = 0, std::string_view tail = {}) {
  out.put("<Relationship Id=\"rId");
  put_integer(out, id);
  out.put("\" Type=\"");
  out.put(kRelNs);
  out.put("/");
  out.put(type);
  out.put("\" Target=\"");
  out.put(head);
  if (number) put_integer(out, number);
  out.put(tail);
  out.put("\"/>");
}

// A stretch's buffers, reused from batch to batch.
struct Slot {
  Buffer xml{1 << 16}, deflated{1 << 14}, shared{64}, shared_deflated{64};
  Piece piece, shared_piece;
};

}  // namespace

struct WorkbookWriter::Impl {
  std::vector<SheetPlan>& sheets;
  WriteOptions options;
  std::vector<std::vector<StretchScan>> scans;  // per sheet, per stretch
  uint64_t shared_total = 0;
  std::vector<std::unique_ptr<Slot>> slots;
  // The shared string table, compressed as the sheets are written and stored last.
  Buffer shared_deflated{64};
  std::vector<std::pair<size_t, Piece>> shared_pieces;  // end offset in shared_deflated, piece

  Impl(std::vector<SheetPlan>& s, const WriteOptions& o) : sheets(s), options(o) {}

  template <class F>
  void for_cells(const SheetPlan& sheet, F&& f) {
    if (sheet.from_records) f(RecordCells{sheet.records, options.styles});
    else f(PreparedCells{&sheet.prepared});
  }

  static size_t stretches(size_t n) { return n == 0 ? 0 : (n + kStretch - 1) / kStretch; }

  CellError check() {
    scans.assign(sheets.size(), {});
    for (size_t s = 0; s < sheets.size(); ++s) {
      SheetPlan& sheet = sheets[s];
      for_cells(sheet, [&](const auto& get) {
        const size_t n = get.size();
        std::vector<StretchScan>& sc = scans[s];
        sc.assign(stretches(n), {});
        auto body = [&](size_t k) {
          scan_stretch(get, k * kStretch, std::min(n, (k + 1) * kStretch), sc[k]);
        };
        if (n >= kParallelFrom) pool::detail::run(sc.size(), body);
        else for (size_t k = 0; k < sc.size(); ++k) body(k);
      });
      for (StretchScan& st : scans[s]) {
        if (st.error.kind != CellError::None) {
          CellError e = st.error;
          e.sheet = s;
          if (e.kind == CellError::UnknownStyle) {
            // Found again on this thread to name the style id.
            auto it = std::find_if(sheet.records.begin(), sheet.records.end(), [&](Cell* c) {
              return c->row() == e.row && c->column() == e.col;
            });
            if (it != sheet.records.end() && (*it)->style()) e.style = *(*it)->style();
          }
          return e;
        }
        shared_total += st.shared;
      }
    }
    return {};
  }

  void put_dimension(Buffer& out, size_t s) {
    uint32_t r1 = UINT32_MAX, r2 = 0;
    uint16_t c1 = UINT16_MAX, c2 = 0;
    for (const StretchScan& st : scans[s]) {
      r1 = std::min(r1, st.min_row);
      r2 = std::max(r2, st.max_row);
      c1 = std::min(c1, st.min_col);
      c2 = std::max(c2, st.max_col);
    }
    for (const MergeRange& m : sheets[s].merges) {
      r1 = std::min(r1, m.r1);
      r2 = std::max(r2, m.r2);
      c1 = std::min(c1, m.c1);
      c2 = std::max(c2, m.c2);
    }
    out.put("<dimension ref=\"");
    if (r2 == 0) {
      out.put("A1");
    } else {
      put_ref(out, r1, c1);
      if (r1 != r2 || c1 != c2) {
        out.put(':');
        put_ref(out, r2, c2);
      }
    }
    out.put("\"/>");
  }

  void put_sheet_head(Buffer& out, size_t s, bool selected) {
    const SheetPlan& sheet = sheets[s];
    out.put(kXmlHead);
    out.put("<worksheet xmlns=\"");
    out.put(kMainNs);
    out.put("\" xmlns:r=\"");
    out.put(kRelNs);
    out.put("\">");
    put_dimension(out, s);
    out.put(selected ? "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"/></sheetViews>"
                     : "<sheetViews><sheetView workbookViewId=\"0\"/></sheetViews>");
    if (std::isnan(sheet.default_height)) {
      out.put("<sheetFormatPr defaultRowHeight=\"15\"/>");
    } else {
      out.put("<sheetFormatPr defaultRowHeight=\"");
      put_number(out, sheet.default_height);
      out.put("\" customHeight=\"1\"/>");
    }
    if (!sheet.columns.empty()) {
      out.put("<cols>");
      for (const ColumnSpan& col : sheet.columns) {
        out.put("<col min=\"");
        put_integer(out, col.first);
        out.put("\" max=\"");
        put_integer(out, col.last);
        out.put('"');
        if (!std::isnan(col.width)) {
          out.put(" width=\"");
          put_number(out, col.width);
          out.put("\" customWidth=\"1\"");
        }
        if (col.hidden) out.put(" hidden=\"1\"");
        out.put("/>");
      }
      out.put("</cols>");
    }
    out.put("<sheetData>");
  }

  void put_sheet_tail(Buffer& out, size_t s, uint32_t last_row) {
    const SheetPlan& sheet = sheets[s];
    if (last_row) out.put("</row>");
    put_bare_rows(out, sheet.rows, last_row, UINT32_MAX);
    out.put("</sheetData>");
    if (!sheet.merges.empty()) {
      out.put("<mergeCells count=\"");
      put_integer(out, sheet.merges.size());
      out.put("\">");
      for (const MergeRange& m : sheet.merges) {
        out.put("<mergeCell ref=\"");
        put_ref(out, m.r1, m.c1);
        out.put(':');
        put_ref(out, m.r2, m.c2);
        out.put("\"/>");
      }
      out.put("</mergeCells>");
    }
    out.put("<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
            "footer=\"0.3\"/>");
    if (!sheet.comments.empty()) out.put("<legacyDrawing r:id=\"rId1\"/>");
    out.put("</worksheet>");
  }

  // The cells of sheet s into the open entry, in batches of stretches rendered and compressed
  // in parallel; returns the row of the last written cell.
  template <class Get>
  uint32_t put_cells(ZipWriter& zip, size_t s, const Get& get, uint64_t& shared_next) {
    const std::vector<StretchScan>& sc = scans[s];
    const std::vector<RowRecord>& rows = sheets[s].rows;
    const size_t n = get.size();
    const int level = options.level;
    // Row open at the start of each stretch, and the first shared string index of each.
    std::vector<OpenRow> open_at(sc.size());
    std::vector<uint64_t> shared_at(sc.size());
    OpenRow open;
    for (size_t k = 0; k < sc.size(); ++k) {
      open_at[k] = open;
      shared_at[k] = shared_next;
      if (sc[k].last_row) open = {sc[k].last_row, sc[k].last_col};
      shared_next += sc[k].shared;
    }
    const size_t batch = n >= kParallelFrom ? kBatch : 1;
    while (slots.size() < std::min(batch, sc.size())) slots.push_back(std::make_unique<Slot>());
    for (size_t first = 0; first < sc.size(); first += batch) {
      const size_t count = std::min(batch, sc.size() - first);
      auto body = [&](size_t j) {
        const size_t k = first + j;
        Slot& slot = *slots[j];
        slot.xml.clear();
        slot.deflated.clear();
        slot.shared.clear();
        slot.shared_deflated.clear();
        put_stretch(slot.xml, slot.shared, get, k * kStretch, std::min(n, (k + 1) * kStretch),
                    open_at[k], shared_at[k], rows);
        slot.piece = deflate_piece(slot.xml.view(), level, slot.deflated);
        if (!slot.shared.view().empty())
          slot.shared_piece = deflate_piece(slot.shared.view(), level, slot.shared_deflated);
      };
      if (count > 1) pool::detail::run(count, body);
      else body(0);
      for (size_t j = 0; j < count; ++j) {
        Slot& slot = *slots[j];
        zip.add(slot.deflated.view(), slot.piece);
        if (!slot.shared.view().empty()) {
          shared_deflated.put(slot.shared_deflated.view());
          shared_pieces.emplace_back(shared_deflated.view().size(), slot.shared_piece);
        }
      }
    }
    return open.row;
  }

  void put_comments(ZipWriter& zip, size_t s, size_t number, Buffer& out) {
    const SheetPlan& sheet = sheets[s];
    // Authors, each once, in order of first use.
    std::vector<std::string_view> authors;
    std::vector<size_t> author_of;
    author_of.reserve(sheet.comments.size());
    {
      std::unordered_map<std::string_view, size_t> index;
      for (const CommentRecord& c : sheet.comments) {
        auto [it, fresh] = index.emplace(c.author, authors.size());
        if (fresh) authors.push_back(c.author);
        author_of.push_back(it->second);
      }
    }
    out.clear();
    out.put(kXmlHead);
    out.put("<comments xmlns=\"");
    out.put(kMainNs);
    out.put("\"><authors>");
    for (std::string_view a : authors) {
      out.put(text_needs(a) & kPreserve ? "<author xml:space=\"preserve\">" : "<author>");
      put_text(out, a);
      out.put("</author>");
    }
    out.put("</authors><commentList>");
    for (size_t i = 0; i < sheet.comments.size(); ++i) {
      const CommentRecord& c = sheet.comments[i];
      out.put("<comment ref=\"");
      put_ref(out, c.row, c.col);
      out.put("\" authorId=\"");
      put_integer(out, author_of[i]);
      out.put("\"><text><r><rPr><sz val=\"8\"/><color indexed=\"81\"/><rFont val=\"Tahoma\"/>"
              "<family val=\"2\"/></rPr>");
      out.put(text_needs(c.text) & kPreserve ? "<t xml:space=\"preserve\">" : "<t>");
      put_text(out, c.text);
      out.put("</t></r></text></comment>");
    }
    out.put("</commentList></comments>");
    std::string name = "xl/comments" + std::to_string(number) + ".xml";
    zip.put(name, out.view(), options.level);

    out.clear();
    out.put("<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" "
            "xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
            "xmlns:x=\"urn:schemas-microsoft-com:office:excel\">"
            "<o:shapelayout v:ext=\"edit\"><o:idmap v:ext=\"edit\" data=\"");
    put_integer(out, number);
    out.put("\"/></o:shapelayout><v:shapetype id=\"_x0000_t202\" coordsize=\"21600,21600\" "
            "o:spt=\"202\" path=\"m,l,21600r21600,l21600,xe\"><v:stroke joinstyle=\"miter\"/>"
            "<v:path gradientshapeok=\"t\" o:connecttype=\"rect\"/></v:shapetype>");
    for (size_t i = 0; i < sheet.comments.size(); ++i) {
      const CommentRecord& c = sheet.comments[i];
      const uint32_t row0 = c.row - 1;
      const uint32_t col0 = c.col - 1;
      // The note box: right of the cell, from the row above it, as spreadsheet programs place
      // a new note (an estimate: the box is hidden until the cell is pointed at).
      const uint32_t top = row0 == 0 ? 0 : row0 - 1;
      out.put("<v:shape id=\"_x0000_s");
      put_integer(out, uint64_t{1024} * number + 1 + i);
      out.put("\" type=\"#_x0000_t202\" style=\"position:absolute;margin-left:");
      put_integer(out, 59 + 64 * uint64_t{col0});
      out.put("pt;margin-top:");
      put_integer(out, 2 + 15 * uint64_t{top});
      out.put("pt;width:96pt;height:55.5pt;z-index:");
      put_integer(out, i + 1);
      out.put(";visibility:hidden\" fillcolor=\"#ffffe1\" o:insetmode=\"auto\">"
              "<v:fill color2=\"#ffffe1\"/><v:shadow on=\"t\" color=\"black\" obscured=\"t\"/>"
              "<v:path o:connecttype=\"none\"/><v:textbox style=\"mso-direction-alt:auto\">"
              "<div style=\"text-align:left\"></div></v:textbox>"
              "<x:ClientData ObjectType=\"Note\"><x:MoveWithCells/><x:SizeWithCells/><x:Anchor>");
      put_integer(out, uint64_t{col0} + 1);
      out.put(", 15, ");
      put_integer(out, top);
      out.put(", 10, ");
      put_integer(out, uint64_t{col0} + 3);
      out.put(", 15, ");
      put_integer(out, uint64_t{top} + 4);
      out.put(", 4</x:Anchor><x:AutoFill>False</x:AutoFill><x:Row>");
      put_integer(out, row0);
      out.put("</x:Row><x:Column>");
      put_integer(out, col0);
      out.put("</x:Column></x:ClientData></v:shape>");
    }
    out.put("</xml>");
    name = "xl/drawings/vmlDrawing" + std::to_string(number) + ".vml";
    zip.put(name, out.view(), options.level);

    begin_relationships(out);
    put_relationship(out, 1, "vmlDrawing", "../drawings/vmlDrawing", number, ".vml");
    put_relationship(out, 2, "comments", "../comments", number, ".xml");
    out.put("</Relationships>");
    name = "xl/worksheets/_rels/sheet" + std::to_string(s + 1) + ".xml.rels";
    zip.put(name, out.view(), options.level);
  }

  void put_package(ZipWriter& zip, Buffer& out, size_t first_visible) {
    const size_t n = sheets.size();
    out.clear();
    out.put(kXmlHead);
    out.put("<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
            "<Default Extension=\"rels\" "
            "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
            "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
            "<Default Extension=\"vml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.vmlDrawing\"/>"
            "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
            "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
            "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/"
            "vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>");
    if (shared_total) {
      out.put("<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/"
              "vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>");
    }
    size_t comment_number = 0;
    for (size_t s = 0; s < n; ++s) {
      out.put("<Override PartName=\"/xl/worksheets/sheet");
      put_integer(out, s + 1);
      out.put(".xml\" ContentType=\"application/"
              "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>");
      if (!sheets[s].comments.empty()) {
        out.put("<Override PartName=\"/xl/comments");
        put_integer(out, ++comment_number);
        out.put(".xml\" ContentType=\"application/"
                "vnd.openxmlformats-officedocument.spreadsheetml.comments+xml\"/>");
      }
    }
    out.put("</Types>");
    zip.put("[Content_Types].xml", out.view(), options.level);

    begin_relationships(out);
    put_relationship(out, 1, "officeDocument", "xl/workbook.xml");
    out.put("</Relationships>");
    zip.put("_rels/.rels", out.view(), options.level);

    out.clear();
    out.put(kXmlHead);
    out.put("<workbook xmlns=\"");
    out.put(kMainNs);
    out.put("\" xmlns:r=\"");
    out.put(kRelNs);
    out.put("\"><bookViews><workbookView");
    if (first_visible) {
      out.put(" firstSheet=\"");
      put_integer(out, first_visible);
      out.put("\" activeTab=\"");
      put_integer(out, first_visible);
      out.put('"');
    }
    out.put("/></bookViews><sheets>");
    for (size_t s = 0; s < n; ++s) {
      out.put("<sheet name=\"");
      put_name(out, sheets[s].name);
      out.put("\" sheetId=\"");
      put_integer(out, s + 1);
      out.put('"');
      if (sheets[s].state == SheetState::Hidden) out.put(" state=\"hidden\"");
      else if (sheets[s].state == SheetState::VeryHidden) out.put(" state=\"veryHidden\"");
      out.put(" r:id=\"rId");
      put_integer(out, s + 1);
      out.put("\"/>");
    }
    out.put("</sheets><calcPr calcId=\"124519\" fullCalcOnLoad=\"1\"/></workbook>");
    zip.put("xl/workbook.xml", out.view(), options.level);

    begin_relationships(out);
    for (size_t s = 0; s < n; ++s) {
      put_relationship(out, s + 1, "worksheet", "worksheets/sheet", s + 1, ".xml");
    }
    put_relationship(out, n + 1, "styles", "styles.xml");
    if (shared_total) put_relationship(out, n + 2, "sharedStrings", "sharedStrings.xml");
    out.put("</Relationships>");
    zip.put("xl/_rels/workbook.xml.rels", out.view(), options.level);

    zip.put("xl/styles.xml", options.styles_xml, options.level);
  }

  bool write(Sink& sink) {
    ZipWriter zip(sink);
    Buffer out(1 << 14);
    size_t first_visible = 0;
    while (first_visible < sheets.size() && sheets[first_visible].state != SheetState::Visible)
      ++first_visible;
    if (first_visible == sheets.size()) first_visible = 0;
    put_package(zip, out, first_visible);

    uint64_t shared_next = 0;
    size_t comment_number = 0;
    for (size_t s = 0; s < sheets.size() && !zip.failed(); ++s) {
      const std::string name = "xl/worksheets/sheet" + std::to_string(s + 1) + ".xml";
      zip.begin(name);
      out.clear();
      put_sheet_head(out, s, s == first_visible);
      zip.add_raw(out.view(), options.level);
      uint32_t last_row = 0;
      for_cells(sheets[s], [&](const auto& get) { last_row = put_cells(zip, s, get, shared_next); });
      out.clear();
      put_sheet_tail(out, s, last_row);
      zip.add_raw(out.view(), options.level);
      zip.end();
      if (!sheets[s].comments.empty()) put_comments(zip, s, ++comment_number, out);
    }
    if (shared_total && !zip.failed()) {
      zip.begin("xl/sharedStrings.xml");
      out.clear();
      out.put(kXmlHead);
      out.put("<sst xmlns=\"");
      out.put(kMainNs);
      out.put("\" count=\"");
      put_integer(out, shared_total);
      out.put("\" uniqueCount=\"");
      put_integer(out, shared_total);
      out.put("\">");
      zip.add_raw(out.view(), options.level);
      size_t from = 0;
      for (const auto& [end, piece] : shared_pieces) {
        zip.add(shared_deflated.view().substr(from, end - from), piece);
        from = end;
      }
      zip.add_raw("</sst>", options.level);
      zip.end();
    }
    return zip.finish();
  }
};

WorkbookWriter::WorkbookWriter(std::vector<SheetPlan>& sheets, const WriteOptions& options)
    : impl_(new Impl(sheets, options)) {}
WorkbookWriter::~WorkbookWriter() { delete impl_; }
CellError WorkbookWriter::check() noexcept { return impl_->check(); }
bool WorkbookWriter::write(Sink& sink) noexcept { return impl_->write(sink); }

}  // namespace tbx::xlsx
