/*
 * Writes every package part except the worksheets into the zip, each one built in the caller's
 * scratch buffer `out`, handed to `zip.put`, and only then cleared for the next part.
 * put_package_parts writes the content types, the root relationships, the workbook, the workbook's
 * relationships and the given styles text. put_comment_parts writes, for one sheet, a comments
 * part, the VML drawing that places its notes, and the sheet's relationships to both. The content
 * types count comments parts 1, 2, … in sheet order over the sheets that have comments. The
 * `number` given to put_comment_parts has to follow that same count, or its part is not declared.
 */
#include "xlsx/parts.hpp"

#include <string>
#include <unordered_map>

#include "xlsx/xml_out.hpp"

namespace tbx::xlsx {
namespace {

// A relationships part: its head, then one relationship per call, then "</Relationships>".
void begin_relationships(Buffer& out) {
  // Clearing here drops whatever an earlier part left in `out`, so a relationships part always
  // starts fresh.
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
  // Example: id 3, type "worksheet", head "worksheets/sheet", number 3 and tail ".xml" give
  // Id="rId3" and Target="worksheets/sheet3.xml".
  if (number) put_integer(out, number);
  out.put(tail);
  out.put("\"/>");
}

}  // namespace

void put_package_parts(ZipWriter& zip, const std::vector<SheetPlan>& sheets, bool shared_strings,
                       size_t first_visible, std::string_view styles_xml, int level,
                       json::Buffer& out) {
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
  if (shared_strings) {
    out.put("<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/"
            "vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>");
  }
  // Only sheets with comments take a number: if only sheets 2 and 5 have comments, they get
  // comments1.xml and comments2.xml.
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
  // The part is written before `out` is reused for the root relationships below.
  zip.put("[Content_Types].xml", out.view(), level);

  begin_relationships(out);
  put_relationship(out, 1, "officeDocument", "xl/workbook.xml");
  out.put("</Relationships>");
  zip.put("_rels/.rels", out.view(), level);

  out.clear();
  out.put(kXmlHead);
  out.put("<workbook xmlns=\"");
  out.put(kMainNs);
  out.put("\" xmlns:r=\"");
  out.put(kRelNs);
  out.put("\"><bookViews><workbookView");
  // With 0 both attributes are left out; otherwise the same value goes to firstSheet and
  // activeTab.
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
    // Sheet s takes rId s+1, the id its worksheet relationship gets in xl/_rels/workbook.xml.rels
    // below.
    out.put(" r:id=\"rId");
    put_integer(out, s + 1);
    out.put("\"/>");
  }
  out.put("</sheets><calcPr calcId=\"124519\" fullCalcOnLoad=\"1\"/></workbook>");
  zip.put("xl/workbook.xml", out.view(), level);

  begin_relationships(out);
  for (size_t s = 0; s < n; ++s) {
    put_relationship(out, s + 1, "worksheet", "worksheets/sheet", s + 1, ".xml");
  }
  // Styles take rId n+1 and shared strings rId n+2, after the n sheet ids, so no two ids clash.
  put_relationship(out, n + 1, "styles", "styles.xml");
  if (shared_strings) put_relationship(out, n + 2, "sharedStrings", "sharedStrings.xml");
  out.put("</Relationships>");
  zip.put("xl/_rels/workbook.xml.rels", out.view(), level);

  zip.put("xl/styles.xml", styles_xml, level);
}

void put_comment_parts(ZipWriter& zip, const SheetPlan& sheet, size_t sheet_number,
                       size_t number, int level, json::Buffer& out) {
  // Authors, each once, in order of first use.
  std::vector<std::string_view> authors;
  // authorId is an author's position in `authors`: comments by A, B, A give authors [A, B] and
  // author_of [0, 1, 0].
  std::vector<size_t> author_of;
  author_of.reserve(sheet.comments.size());
  {
    // The map keys view the authors inside `sheet.comments`, which outlives it.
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
    // When text_needs flags kPreserve, the element carries xml:space="preserve" so its white space
    // is kept as written.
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
  // The comments and drawing file names use `number`; only the relationships part below is named
  // by `sheet_number`.
  std::string name = "xl/comments" + std::to_string(number) + ".xml";
  zip.put(name, out.view(), level);

  out.clear();
  out.put("<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" "
          "xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
          "xmlns:x=\"urn:schemas-microsoft-com:office:excel\">"
          "<o:shapelayout v:ext=\"edit\"><o:idmap v:ext=\"edit\" data=\"");
  // Shape ids below are 1024 * number + 1 + i, so each drawing's shapes fall in a block of their
  // own: comment i = 2 of part 2 becomes _x0000_s2051.
  put_integer(out, number);
  out.put("\"/></o:shapelayout><v:shapetype id=\"_x0000_t202\" coordsize=\"21600,21600\" "
          "o:spt=\"202\" path=\"m,l,21600r21600,l21600,xe\"><v:stroke joinstyle=\"miter\"/>"
          "<v:path gradientshapeok=\"t\" o:connecttype=\"rect\"/></v:shapetype>");
  for (size_t i = 0; i < sheet.comments.size(); ++i) {
    const CommentRecord& c = sheet.comments[i];
    // Comment rows and columns count from 1; the drawing counts from 0.
    const uint32_t row0 = c.row - 1;
    const uint32_t col0 = c.col - 1;
    // The note box: right of the cell, from the row above it, as spreadsheet programs place
    // a new note (an estimate: the box is hidden until the cell is pointed at).
    const uint32_t top = row0 == 0 ? 0 : row0 - 1;
    // Example, a note on C5: col0 = 2, row0 = 4, top = 3, so margin-left is 187pt, margin-top is
    // 47pt and the anchor reads "3, 15, 3, 10, 5, 15, 7, 4".
    out.put("<v:shape id=\"_x0000_s");
    put_integer(out, uint64_t{1024} * number + 1 + i);
    out.put("\" type=\"#_x0000_t202\" style=\"position:absolute;margin-left:");
    put_integer(out, 59 + 64 * uint64_t{col0});
    out.put("pt;margin-top:");
    put_integer(out, 2 + 15 * uint64_t{top});
    out.put("pt;width:96pt;height:55.5pt;z-index:");
    // z-index follows the comment order, starting at 1.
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
    // Row and Column tie the note to its cell, counted from 0.
    put_integer(out, row0);
    out.put("</x:Row><x:Column>");
    put_integer(out, col0);
    out.put("</x:Column></x:ClientData></v:shape>");
  }
  out.put("</xml>");
  name = "xl/drawings/vmlDrawing" + std::to_string(number) + ".vml";
  zip.put(name, out.view(), level);

  begin_relationships(out);
  // The targets are relative to xl/worksheets/, where the sheet part sits; the drawing is rId1 and
  // the comments rId2.
  put_relationship(out, 1, "vmlDrawing", "../drawings/vmlDrawing", number, ".vml");
  put_relationship(out, 2, "comments", "../comments", number, ".xml");
  out.put("</Relationships>");
  name = "xl/worksheets/_rels/sheet" + std::to_string(sheet_number) + ".xml.rels";
  zip.put(name, out.view(), level);
}

}  // namespace tbx::xlsx
