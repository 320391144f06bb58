/*
 * Writes sheet plans as an .xlsx zip package in two passes that must run in order. check() scans
 * every sheet in stretches of kStretch cells, on the worker pool for large sheets, and keeps
 * per-stretch bounds, last row and column, shared-string counts and the first cell error. write()
 * relies on those scans to give each stretch the row still open before it and its first shared
 * string index, so stretches can be rendered and deflated independently, a batch at a time,
 * through reused Slots. Each sheet is streamed as head, compressed cell pieces and tail. The
 * shared-string fragments are compressed alongside and joined into xl/sharedStrings.xml after the
 * last sheet.
 */
#include "xlsx/workbook.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "search/pool.hpp"
#include "xlsx/deflate.hpp"
#include "xlsx/parts.hpp"
#include "xlsx/sheet_cells.hpp"
#include "xlsx/xml_out.hpp"

namespace tbx::xlsx {
namespace {

// Cells per stretch: one stretch is rendered and compressed by one thread (about 700 KiB of
// XML), and a batch of stretches is in memory at once.
constexpr size_t kStretch = 16'384;
// At most this many stretches, one per Slot, are rendered at once, so the write holds at most
// eight slots' buffers whatever the sheet size.
constexpr size_t kBatch = 8;
// Below this many cells a sheet is written by the calling thread alone.
constexpr size_t kParallelFrom = 24'576;

// A stretch's buffers, reused from batch to batch; sized for a stretch of small cells at once
// (memory is touched only as it is written), so that they seldom grow and copy.
struct Slot {
  // Starting capacities are 48 bytes of XML and 16 compressed bytes per cell: 786,432 and 262,144
  // bytes for a full stretch. The shared buffers start tiny because a stretch may produce no
  // shared strings.
  Buffer xml{kStretch * 48}, deflated{kStretch * 16}, shared{64}, shared_deflated{64};
  // What deflate_piece returned for the matching buffer, handed to zip.add together with those
  // bytes.
  Piece piece, shared_piece;
};

}  // namespace

// Holds a reference to the caller's sheet plans, so they must outlive the writer; scans and
// shared_total are filled by check() and read by write().
struct WorkbookWriter::Impl {
  std::vector<SheetPlan>& sheets;
  WriteOptions options;
  std::vector<std::vector<StretchScan>> scans;  // per sheet, per stretch
  // Sum of every stretch's shared count; nonzero decides whether the shared strings part is listed
  // and written.
  uint64_t shared_total = 0;
  // Grows to the largest batch needed and is reused across all sheets.
  std::vector<std::unique_ptr<Slot>> slots;
  // The shared string table, compressed as the sheets are written and stored last.
  Buffer shared_deflated{64};
  // The end offsets let write() cut shared_deflated back into the pieces in the order they were
  // appended.
  std::vector<std::pair<size_t, Piece>> shared_pieces;  // end offset in shared_deflated, piece

  Impl(std::vector<SheetPlan>& s, const WriteOptions& o) : sheets(s), options(o) {}

  // Chooses the cell source, records read through the style table or prepared cells, and passes it
  // to f, so one generic lambda serves both kinds.
  template <class F>
  void for_cells(const SheetPlan& sheet, F&& f) {
    if (sheet.from_records) f(RecordCells{sheet.records, options.styles});
    else f(PreparedCells{&sheet.prepared});
  }

  // Ceiling division: 40,000 cells give (40,000 + 16,383) / 16,384 = 3 stretches, of 16,384,
  // 16,384 and 7,232 cells.
  static size_t stretches(size_t n) { return n == 0 ? 0 : (n + kStretch - 1) / kStretch; }

  CellError check() {
    // Resets the scans; shared_total is not reset here.
    scans.assign(sheets.size(), {});
    for (size_t s = 0; s < sheets.size(); ++s) {
      SheetPlan& sheet = sheets[s];
      for_cells(sheet, [&](const auto& get) {
        const size_t n = get.size();
        std::vector<StretchScan>& sc = scans[s];
        sc.assign(stretches(n), {});
        // Stretch k covers cells [k*kStretch, min(n, (k+1)*kStretch)) and writes only sc[k], so
        // workers share no output.
        auto body = [&](size_t k) {
          scan_stretch(get, k * kStretch, std::min(n, (k + 1) * kStretch), sc[k]);
        };
        if (n >= kParallelFrom) pool::detail::run(sc.size(), body);
        else for (size_t k = 0; k < sc.size(); ++k) body(k);
      });
      // Stretches are checked in order, so the reported error is the one from the earliest stretch
      // of the earliest sheet, whichever thread found it first.
      for (StretchScan& st : scans[s]) {
        if (st.error.kind != CellError::None) {
          CellError e = st.error;
          e.sheet = s;
          // The search runs over sheet.records by coordinate; if nothing matches, the error keeps
          // the style it had.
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

  // The bounding box of all scanned cells and merged ranges; r2 left at 0 is taken as an empty
  // sheet and written as A1. Cells at B2 and D5 give "B2:D5", and a single cell C3 gives "C3".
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
    out.put(selected
                ? "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"/></sheetViews>"
                     : "<sheetViews><sheetView workbookViewId=\"0\"/></sheetViews>");
    // A NaN default height means none was set: 15 is written without customHeight.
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

  // last_row is nonzero only when a stretch had cells, and then that stretch's row tag is still
  // open and is closed first; row records after last_row go to put_bare_rows.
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
    // Written only for sheets with comments, the same condition under which write() adds the
    // comment parts.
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
    // Sheets below kParallelFrom get one slot and are rendered inline.
    const size_t batch = n >= kParallelFrom ? kBatch : 1;
    while (slots.size() < std::min(batch, sc.size())) slots.push_back(std::make_unique<Slot>());
    for (size_t first = 0; first < sc.size(); first += batch) {
      const size_t count = std::min(batch, sc.size() - first);
      // Slot j is cleared on reuse because its previous batch has already been handed to the zip.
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
      // Pieces are added on the calling thread in stretch order after the whole batch finishes, so
      // file order follows cell order whatever order the threads end in.
      for (size_t j = 0; j < count; ++j) {
        Slot& slot = *slots[j];
        zip.add(slot.deflated.view(), slot.piece);
        if (!slot.shared.view().empty()) {
          shared_deflated.put(slot.shared_deflated.view());
          shared_pieces.emplace_back(shared_deflated.view().size(), slot.shared_piece);
        }
      }
    }
    // The last row of the last stretch with cells, or 0 for a sheet without cells.
    return open.row;
  }


  bool write(Sink& sink) {
    ZipWriter zip(sink);
    Buffer out(1 << 14);
    // The first visible sheet becomes the selected tab; if every sheet is hidden, sheet 0 is used.
    size_t first_visible = 0;
    while (first_visible < sheets.size() && sheets[first_visible].state != SheetState::Visible)
      ++first_visible;
    if (first_visible == sheets.size()) first_visible = 0;
    put_package_parts(zip, sheets, shared_total != 0, first_visible, options.styles_xml,
                      options.level, out);

    uint64_t shared_next = 0;
    size_t comment_number = 0;
    // No new sheet is started once the zip has failed; finish() then reports the failure.
    for (size_t s = 0; s < sheets.size() && !zip.failed(); ++s) {
      const std::string name = "xl/worksheets/sheet" + std::to_string(s + 1) + ".xml";
      zip.begin(name);
      out.clear();
      put_sheet_head(out, s, s == first_visible);
      // Head and tail are compressed through add_raw at the options' level, while cells arrive as
      // pieces already deflated.
      zip.add_raw(out.view(), options.level);
      uint32_t last_row = 0;
      for_cells(sheets[s],
                [&](const auto& get) { last_row = put_cells(zip, s, get, shared_next); });
      out.clear();
      put_sheet_tail(out, s, last_row);
      zip.add_raw(out.view(), options.level);
      zip.end();
      // comment_number counts only sheets with comments, so those parts are numbered 1, 2, ...
      // without gaps.
      if (!sheets[s].comments.empty()) {
        put_comment_parts(zip, sheets[s], s + 1, ++comment_number, options.level, out);
      }
    }
    if (shared_total && !zip.failed()) {
      zip.begin("xl/sharedStrings.xml");
      out.clear();
      out.put(kXmlHead);
      out.put("<sst xmlns=\"");
      out.put(kMainNs);
      out.put("\" count=\"");
      // Both count and uniqueCount take shared_total, the running count the indices were handed
      // out from.
      put_integer(out, shared_total);
      out.put("\" uniqueCount=\"");
      put_integer(out, shared_total);
      out.put("\">");
      zip.add_raw(out.view(), options.level);
      size_t from = 0;
      // Pieces come out in the order they were appended, sheet by sheet and stretch by stretch,
      // matching the indices given through shared_at.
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

// Impl is owned through a raw pointer, which is why copying is deleted.
WorkbookWriter::WorkbookWriter(std::vector<SheetPlan>& sheets, const WriteOptions& options)
    : impl_(new Impl(sheets, options)) {}
WorkbookWriter::~WorkbookWriter() { delete impl_; }
CellError WorkbookWriter::check() noexcept { return impl_->check(); }
bool WorkbookWriter::write(Sink& sink) noexcept { return impl_->write(sink); }

}  // namespace tbx::xlsx
