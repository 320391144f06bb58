#pragma once
// An .xlsx file written straight from a workbook's records: the parts of the package, each
// sheet streamed in stretches of cells that worker threads render and compress while the
// calling thread waits, so the memory the write adds stays bounded whatever the cell count.
//
// Records are read the way the JSON writer reads them: by the calling thread, or by workers
// while the calling thread waits for them, never changed (core/README.md, concurrency model).
#include <string_view>
#include <vector>

#include "xlsx/sheet_plan.hpp"
#include "xlsx/zip.hpp"

namespace tbx::xlsx {

struct WriteOptions {
  int level = 1;
  std::string_view styles_xml;
  const StyleTable* styles = nullptr;
};

class WorkbookWriter {
 public:
  WorkbookWriter(std::vector<SheetPlan>& sheets, const WriteOptions& options);
  ~WorkbookWriter();
  WorkbookWriter(const WorkbookWriter&) = delete;
  WorkbookWriter& operator=(const WorkbookWriter&) = delete;

  // Reads every cell once and finds the first one that cannot be written. Nothing is written.
  CellError check() noexcept;
  // Writes the file into `sink` (after check() found nothing). False when the sink failed.
  bool write(Sink& sink) noexcept;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace tbx::xlsx
