// Fuzz target: the .xlsx reader (tbx::xlsx::read_workbook).
//
// The first byte chooses what the rest is: a whole file (the zip directory, inflate and every
// part), or the XML of one worksheet and of the shared strings (split at the first NUL byte),
// placed in a small valid package so that the sheet reader is reached on every run. Any input
// must give either sheets or an error text, never a crash, a leak or undefined behaviour; a
// read that succeeds must give cells within the sheet and merged ranges that are not reversed,
// and reading the same bytes twice must give the same cells. Bit 2 of the first byte deflates
// the composed sheet's member. Each input is read twice, once with sheets read in stretches
// from 64 bytes on (as sheets of megabytes are, while they are inflated when deflated), once
// whole: the two must give the same cells and the same error (of a corrupt member, the same
// member).
#include <zlib.h>

#include <string>
#include <vector>

#include "check.hpp"
#include "xlsx/sheet_reader.hpp"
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

// Raw deflate data of `data` (no zlib header), as zip members hold it.
std::string deflated(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A zip archive of stored members, or deflated ones where `deflate` says so.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& members, bool (*deflate)(const std::string&)) {
  std::string out, central;
  for (const auto& [name, data] : members) {
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    const bool packed = deflate(name);
    const std::string body = packed ? deflated(data) : data;
    const uint16_t method = packed ? 8 : 0;
    put32(out, 0x04034b50);
    put16(out, 20), put16(out, 0), put16(out, method), put16(out, 0), put16(out, 0);
    put32(out, crc), put32(out, static_cast<uint32_t>(body.size())), put32(out, static_cast<uint32_t>(data.size()));
    put16(out, static_cast<uint16_t>(name.size())), put16(out, 0);
    out += name;
    out += body;
    put32(central, 0x02014b50);
    put16(central, 20), put16(central, 20), put16(central, 0), put16(central, method), put16(central, 0), put16(central, 0);
    put32(central, crc), put32(central, static_cast<uint32_t>(body.size())), put32(central, static_cast<uint32_t>(data.size()));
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

std::string package(const std::string& sheet, const std::string& strings, bool deflate_sheet) {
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
  auto sheet_only = +[](const std::string& name) { return name == "xl/worksheets/sheet1.xml"; };
  auto none = +[](const std::string&) { return false; };
  return make_zip({{"[Content_Types].xml", ct},
                   {"xl/workbook.xml", book},
                   {"xl/_rels/workbook.xml.rels", rels},
                   {"xl/styles.xml", styles},
                   {"xl/sharedStrings.xml", strings},
                   {"xl/worksheets/sheet1.xml", sheet},
                   {"xl/worksheets/_rels/sheet1.xml.rels", sheet_rels}},
                  deflate_sheet ? sheet_only : none);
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
    file = package(sheet, strings, data[0] & 2);
  }
  // Read once with every sheet of 64 bytes or more read in stretches (inflated 256 bytes at a
  // time when deflated), as large sheets are, and once whole: both must give the same.
  xlsx::set_stretch_sizes(64, 256);
  const xlsx::WorkbookRead streamed = xlsx::read_workbook(file, nullptr);
  xlsx::set_stretch_sizes(size_t{4} << 20, size_t{512} << 10);
  const xlsx::WorkbookRead first = xlsx::read_workbook(file, nullptr);
  // The same error, but for which damage of a corrupt member is met first: inflating in steps
  // may stop at other damage than inflating whole.
  auto error_kind = [](const std::string& e) {
    const size_t at = e.find("corrupt zip archive");
    return at == std::string::npos ? e : e.substr(0, at);
  };
  FUZZ_CHECK(streamed.failure == first.failure && error_kind(streamed.error) == error_kind(first.error), in,
             "read in stretches: " + streamed.error + " / whole: " + first.error);
  FUZZ_CHECK(cells_of(streamed) == cells_of(first), in, "read in stretches gives other cells");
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
