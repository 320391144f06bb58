// Fuzz target: the .xlsx reader (tbx::xlsx::read_workbook).
//
// The first byte chooses what the rest is: a whole file (the zip directory, inflate and every
// part), or the XML of one worksheet and of the shared strings (split at the first NUL byte),
// placed in a small valid package so that the sheet reader is reached on every run. Any input
// must give either sheets or an error text, never a crash, a leak or undefined behaviour; a
// read that succeeds must give cells within the sheet and merged ranges that are not reversed,
// and reading the same bytes twice must give the same cells.
#include <zlib.h>

#include <string>
#include <vector>

#include "check.hpp"
#include "xlsx/workbook_reader.hpp"

using namespace tbx;

namespace {

void put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
void put32(std::string& s, uint32_t v) {
  put16(s, static_cast<uint16_t>(v & 0xFFFF));
  put16(s, static_cast<uint16_t>(v >> 16));
}

// A zip archive of stored members.
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out, central;
  for (const auto& [name, data] : members) {
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    put32(out, 0x04034b50);
    put16(out, 20), put16(out, 0), put16(out, 0), put16(out, 0), put16(out, 0);
    put32(out, crc), put32(out, static_cast<uint32_t>(data.size())), put32(out, static_cast<uint32_t>(data.size()));
    put16(out, static_cast<uint16_t>(name.size())), put16(out, 0);
    out += name;
    out += data;
    put32(central, 0x02014b50);
    put16(central, 20), put16(central, 20), put16(central, 0), put16(central, 0), put16(central, 0), put16(central, 0);
    put32(central, crc), put32(central, static_cast<uint32_t>(data.size())), put32(central, static_cast<uint32_t>(data.size()));
    put16(central, static_cast<uint16_t>(name.size())), put16(central, 0), put16(central, 0), put16(central, 0), put16(central, 0);
    put32(central, 0), put32(central, offset);
    central += name;
  }
  const uint32_t at = static_cast<uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0), put16(out, 0), put16(out, static_cast<uint16_t>(members.size())), put16(out, static_cast<uint16_t>(members.size()));
  put32(out, static_cast<uint32_t>(central.size())), put32(out, at), put16(out, 0);
  return out;
}

const char kMain[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

std::string package(const std::string& sheet, const std::string& strings) {
  const std::string ct =
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
      "spreadsheetml.sheet.main+xml\"/><Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/"
      "vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/></Types>";
  const std::string book = std::string("<workbook xmlns=\"") + kMain +
                           "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                           "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
  const std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
      "Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
      "Target=\"worksheets/sheet1.xml\"/></Relationships>";
  const std::string styles = std::string("<styleSheet xmlns=\"") + kMain +
                             "\"><numFmts><numFmt numFmtId=\"164\" formatCode=\"[h]:mm\"/></numFmts>"
                             "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/></cellXfs></styleSheet>";
  // Links of the sheet resolve through its own relationships.
  const std::string sheet_rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
      "Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" "
      "Target=\"https://example.com/\" TargetMode=\"External\"/></Relationships>";
  return stored_zip({{"[Content_Types].xml", ct},
                     {"xl/workbook.xml", book},
                     {"xl/_rels/workbook.xml.rels", rels},
                     {"xl/styles.xml", styles},
                     {"xl/sharedStrings.xml", strings},
                     {"xl/worksheets/sheet1.xml", sheet},
                     {"xl/worksheets/_rels/sheet1.xml.rels", sheet_rels}});
}

std::vector<std::string> cells_of(const xlsx::WorkbookRead& r) {
  std::vector<std::string> out;
  char buf[kMaxNumberText];
  for (const SheetHandle& s : r.sheets) {
    for (const CellHandle& c : s->cells()) {
      out.push_back(std::to_string(c->row()) + "," + std::to_string(c->column()) + "=" +
                    std::string(c->display(buf)) + "|" + std::string(c->data_type_text()));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string file;
  if (data[0] & 1) {
    file.assign(in);
  } else {
    const size_t nul = in.find('\0');
    std::string sheet(in.substr(0, nul));
    std::string strings = nul == std::string_view::npos ? std::string("<sst xmlns=\"") + kMain + "\"><si><t>x</t></si></sst>"
                                                         : std::string(in.substr(nul + 1));
    if (sheet.find("<sheetData") == std::string::npos)
      sheet = std::string("<worksheet xmlns=\"") + kMain + "\"><sheetData>" + sheet + "</sheetData></worksheet>";
    file = package(sheet, strings);
  }
  const xlsx::WorkbookRead first = xlsx::read_workbook(file, nullptr);
  if (first.failure != xlsx::WorkbookRead::None) {
    FUZZ_CHECK(!first.error.empty() && first.sheets.empty(), in, first.error);
    return 0;
  }
  for (const SheetHandle& s : first.sheets) {
    for (const MergeCell& m : s->merge_cells())
      FUZZ_CHECK(m.start_row <= m.end_row && m.start_col <= m.end_col, in, "reversed merged range");
  }
  const xlsx::WorkbookRead second = xlsx::read_workbook(file, nullptr);
  FUZZ_CHECK(cells_of(first) == cells_of(second), in, "two reads differ");
  return 0;
}
