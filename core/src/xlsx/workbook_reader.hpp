#pragma once
// An .xlsx or .xlsm file, held in memory, into snapshot sheets: the package's content types,
// the workbook part (sheet names, states, order, date system), its relationships, the cell
// formats, the shared strings, then each chosen worksheet, on the worker pool when there is
// enough to share. Chart sheets hold no cells and are not returned. Touches no Python object.
#include <string>
#include <string_view>
#include <vector>

#include "structs/sheet.hpp"

namespace tbx::xlsx {

struct WorkbookRead {
  enum Failure { None, Value, Key };
  std::vector<SheetHandle> sheets;
  std::vector<std::string> names;  // of list_worksheets()
  Failure failure = None;
  std::string error;  // what is wrong, without the file's name
};

// `names`: the worksheets to take, in that order (null: every worksheet, in workbook order). On
// failure nothing is returned: `failure` says which kind, `error` what. `file_mapping`: `data`
// is a private read-only mapping of a file, whose pages may be handed back once inflated.
WorkbookRead read_workbook(std::string_view data, const std::vector<std::string>* names,
                           bool file_mapping = false);

// The names of the worksheets, in workbook order, without reading any of them.
WorkbookRead list_worksheets(std::string_view data);

}  // namespace tbx::xlsx
