#pragma once
// One worksheet part into cell records: every cell with a value (shared and inline strings,
// numbers, booleans, errors, dates by their number format, formulas with their cached values)
// in document order, and the merged ranges. Cells covered by a merged range (all but its top
// left cell) are left out. No tree of the sheet is built: records are made as the XML is read.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "structs/cell.hpp"
#include "structs/sheet.hpp"
#include "xlsx/number_formats.hpp"
#include "xlsx/sheet_links.hpp"
#include "xlsx/sheet_records.hpp"
#include "xlsx/zip_reader.hpp"

namespace tbx::xlsx {

class SharedStrings;

// What every sheet of a workbook reads by.
struct WorkbookContext {
  const SharedStrings* strings = nullptr;
  std::vector<NumberShape> styles;  // the shape of each cell format, by index
  bool epoch_1904 = false;
};

struct SheetCells {
  CellList cells;  // new records (one count each), in document order
  std::vector<MergeCell> merges;  // sorted, without duplicates
  std::vector<SheetLink> links;   // the sheet's hyperlinks, applied by the workbook's reader
  std::vector<Cell*> uncached;    // formula cells among `cells` without a cached result
  std::string error;
  SheetCells() = default;
  SheetCells(SheetCells&&) = default;
  SheetCells& operator=(SheetCells&&) = default;
  ~SheetCells() { clear(); }
  void clear() noexcept;  // releases the records, forgets the merged ranges and links
};

// Reads a worksheet's XML. On failure `out.error` is set and no records are kept. The pages of
// `xml` already read are handed back to the system as the reading goes on (memory follows the
// cells, not the file); `reload` fills `xml` again from the file, for a second reading.
void read_sheet(MemberBytes& xml, std::string_view what, const WorkbookContext& ctx, SheetCells& out,
                const std::function<bool(MemberBytes&)>& reload);

// How read_sheet_streamed went: not tried (read the member and call read_sheet), read (with
// `out.error` set on failure), or the member itself is damaged (`zip_error` set).
enum class Streamed : uint8_t { No, Read, ZipError };

// Reads a large deflated worksheet member while it is inflated: one thread inflates, and each
// stretch of rows is read on the worker pool as soon as its bytes are there. The same cells
// and errors as inflating the member whole and calling read_sheet.
Streamed read_sheet_streamed(const ZipReader& zip, const ZipEntry& e, std::string_view what, const WorkbookContext& ctx,
                             SheetCells& out, std::string& zip_error);

#if defined(TBX_FUZZING)
// Fuzzing builds only: sheets of `from` bytes or more are read in stretches, and a sheet read
// while it is inflated is inflated `step` bytes at a time (defaults: 4 MiB and 512 KiB).
void set_stretch_sizes(size_t from, size_t step) noexcept;
#endif

}  // namespace tbx::xlsx
