#pragma once
// The parts of the package besides the worksheets: content types, relationships, the workbook
// part, the styles part as given, and each sheet's comments with the drawing that shows them.
#include <string_view>
#include <vector>

#include "json/buffer.hpp"
#include "xlsx/sheet_plan.hpp"
#include "xlsx/zip.hpp"

namespace tbx::xlsx {

// [Content_Types].xml, _rels/.rels, xl/workbook.xml, its relationships and xl/styles.xml.
// `first_visible` is the sheet shown on opening; `shared_strings` tells whether the file has a
// shared string table. `out` is scratch space.
void put_package_parts(ZipWriter& zip, const std::vector<SheetPlan>& sheets, bool shared_strings,
                       size_t first_visible, std::string_view styles_xml, int level,
                       json::Buffer& out);

// The comments of sheet number `sheet_number` (from 1) as comments part `number`, with the
// drawing that shows them and the sheet's relationships to both.
void put_comment_parts(ZipWriter& zip, const SheetPlan& sheet, size_t sheet_number,
                       size_t number, int level, json::Buffer& out);

}  // namespace tbx::xlsx
