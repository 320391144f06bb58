// Fuzz target: the XML text escaping of the .xlsx writer (tbx::xlsx::put_text, put_name,
// put_formula, text_needs).
//
// The fuzz bytes are read as a text (valid UTF-8, as the extension hands texts over). Each kind
// of escaping is wrapped in an element (or an attribute) and parsed by expat, which must find it
// well-formed; then:
//  - a text, after undoing _xHHHH_ the way spreadsheet readers do (left to right, each
//    sequence once), is the original, character for character;
//  - a sheet name (an attribute) and a formula without characters XML cannot hold read back
//    unchanged (a name's white space survives attribute normalisation);
//  - text_needs tells the truth: a text said to need nothing is copied unchanged, and
//    kPreserve is set exactly when the text starts or ends with white space.
#include <expat.h>

#include <string>
#include <string_view>

#include "check.hpp"
#include "xlsx/xml_text.hpp"

using namespace tbx;

namespace {

struct Parsed {
  std::string text, attribute;
  bool ok = false;
};

void on_start(void* data, const XML_Char*, const XML_Char** attrs) {
  auto* p = static_cast<Parsed*>(data);
  for (int i = 0; attrs[i]; i += 2) {
    if (std::string_view(attrs[i]) == "v") p->attribute = attrs[i + 1];
  }
}

void on_text(void* data, const XML_Char* s, int len) {
  static_cast<Parsed*>(data)->text.append(s, static_cast<size_t>(len));
}

Parsed parse(std::string_view xml) {
  Parsed p;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &p);
  XML_SetElementHandler(parser, on_start, nullptr);
  XML_SetCharacterDataHandler(parser, on_text);
  p.ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return p;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// What a spreadsheet reader gives back: every _xHHHH_ (left to right, without overlap) becomes
// the character with that code.
std::string undo_codes(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (i + 7 <= s.size() && s[i] == '_' && s[i + 1] == 'x' && is_hex(s[i + 2]) &&
        is_hex(s[i + 3]) && is_hex(s[i + 4]) && is_hex(s[i + 5]) && s[i + 6] == '_') {
      fuzz::append_utf8(out, static_cast<char32_t>(std::stoul(std::string(s.substr(i + 2, 4)), nullptr, 16)));
      i += 7;
    } else {
      out += s[i++];
    }
  }
  return out;
}

bool holds_non_xml(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 && c != '\t' && c != '\n') return true;  // a CR would become a LF
    if (c == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xBE)
      return true;
  }
  return false;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!fuzz::valid_utf8(text)) return 0;

  xlsx::Buffer out(16);
  out.put("<t>");
  xlsx::put_text(out, text);
  out.put("</t>");
  Parsed p = parse(out.view());
  FUZZ_CHECK(p.ok, text, out.view());
  FUZZ_CHECK(undo_codes(p.text) == text, text, p.text);

  const unsigned needs = xlsx::text_needs(text);
  xlsx::Buffer plain(16);
  xlsx::put_text(plain, text, needs);
  xlsx::Buffer full(16);
  xlsx::put_text(full, text);
  FUZZ_CHECK(plain.view() == full.view(), text, plain.view());
  if (!(needs & (xlsx::kEntities | xlsx::kCodes))) FUZZ_CHECK(full.view() == text, text, full.view());
  const bool edge_space = !text.empty() && (is_space(text.front()) || is_space(text.back()));
  FUZZ_CHECK(((needs & xlsx::kPreserve) != 0) == edge_space, text, full.view());

  xlsx::Buffer attr(16);
  attr.put("<a v=\"");
  xlsx::put_name(attr, text);
  attr.put("\"/>");
  p = parse(attr.view());
  FUZZ_CHECK(p.ok, text, attr.view());
  if (!holds_non_xml(text)) FUZZ_CHECK(p.attribute == text, text, p.attribute);

  xlsx::Buffer formula(16);
  formula.put("<f>");
  xlsx::put_formula(formula, text);
  formula.put("</f>");
  p = parse(formula.view());
  FUZZ_CHECK(p.ok, text, formula.view());
  if (!holds_non_xml(text)) FUZZ_CHECK(p.text == text, text, p.text);
  return 0;
}
