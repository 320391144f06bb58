/*
 * Converts an XML part's bytes to UTF-8 in place. xml_to_utf8 detects UTF-16 from a byte order
 * mark or from a zero byte beside the first '<'. Otherwise it reads the encoding named in the
 * declaration and decodes with from_utf16 or from_single_byte into a new string. store_utf8 then
 * rewrites the declaration's encoding value to UTF-8 and copies the result back into the member's
 * bytes. A part with no declared encoding, or one declaring UTF-8, is returned untouched, and
 * utf8_as_is predicts that case from the first bytes alone.
 */
#include "xlsx/xml_encoding.hpp"

#include "utils/unicode.hpp"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace tbx::xlsx {
namespace {

// Each pair of bytes is one code unit, so input of odd length fails; a lone low surrogate, or a
// high one not followed by a low one, fails too.
bool from_utf16(std::string_view in, bool big, std::string& out) {
  if (in.size() % 2) return false;
  // Half the byte count is the output for ASCII text; the extra eighth leaves room for characters
  // that take more bytes in UTF-8.
  out.reserve(in.size() / 2 + in.size() / 8);
  auto unit = [&](size_t i) -> uint32_t {
    const auto a = static_cast<uint8_t>(in[i]), b = static_cast<uint8_t>(in[i + 1]);
    // `big` picks which byte is high: bytes 00 41 give 0x0041 when big and 0x4100 otherwise.
    return big ? (uint32_t{a} << 8 | b) : (uint32_t{b} << 8 | a);
  };
  for (size_t i = 0; i < in.size(); i += 2) {
    uint32_t cp = unit(i);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // The low surrogate needs bytes i+2 and i+3, so a high surrogate in the last unit fails.
      if (i + 3 >= in.size()) return false;
      const uint32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      // E.g. units D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      // Together with the loop's own step this consumes both units of the pair.
      i += 2;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    unicode::append_utf8(out, cp);
  }
  return true;
}

// windows-1252 at 0x80..0x9F (0: no character there).
constexpr uint16_t kCp1252[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

enum class Single { Latin1, Cp1252, Ascii };

bool from_single_byte(std::string_view in, Single kind, std::string& out) {
  out.reserve(in.size() + in.size() / 8);
  for (char ch : in) {
    const auto b = static_cast<uint8_t>(ch);
    // Bytes below 0x80 are the same in all three encodings and are copied as they are.
    if (b < 0x80) {
      out += ch;
    } else if (kind == Single::Ascii) {
      return false;
    } else if (kind == Single::Cp1252 && b < 0xA0) {
      // Bytes 0x80..0x9F index the table from 0; a zero entry makes the input invalid
      // windows-1252.
      if (!kCp1252[b - 0x80]) return false;
      unicode::append_utf8(out, kCp1252[b - 0x80]);
    } else {
      // Latin-1 bytes, and windows-1252 bytes from 0xA0 up, are their own code points: 0xE9
      // becomes U+00E9.
      unicode::append_utf8(out, b);
    }
  }
  return true;
}

// The encoding named by the declaration at the start of `xml` (lower case), and where its value
// lies; empty when there is none.
std::string declared(std::string_view xml, size_t& at, size_t& len) {
  // Only a declaration at the very first byte counts, so anything before it, such as white space,
  // means no name is found.
  if (xml.substr(0, 5) != "<?xml") return {};
  const size_t end = xml.find("?>");
  if (end == std::string_view::npos) return {};
  const std::string_view decl = xml.substr(0, end);
  const size_t enc = decl.find("encoding");
  if (enc == std::string_view::npos) return {};
  const size_t q = decl.find_first_of("\"'", enc);
  if (q == std::string_view::npos) return {};
  // The closing quote must be the same character as the opening one, so encoding="x' does not
  // close.
  const size_t qe = decl.find(decl[q], q + 1);
  if (qe == std::string_view::npos) return {};
  at = q + 1;
  len = qe - q - 1;
  std::string name(decl.substr(at, len));
  // ASCII upper case is lowered so that "UTF-8" and "utf-8" compare equal.
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return name;
}

// `text` (UTF-8) into `xml`, its declaration, if any, naming UTF-8.
bool store_utf8(std::string& text, MemberBytes& xml, std::string& error) {
  size_t at = 0, len = 0;
  // declare() runs again on the converted text, so `at` and `len` fit the string being rewritten.
  if (!declared(text, at, len).empty()) text.replace(at, len, "UTF-8");
  // A failed resize counts as an error only when there are bytes to copy.
  if (!xml.resize(text.size()) && !text.empty()) {
    error = "out of memory";
    return false;
  }
  if (!text.empty()) std::memcpy(xml.data(), text.data(), text.size());
  return true;
}

}  // namespace

bool utf8_as_is(std::string_view head) noexcept {
  if (head.size() < 4) return false;
  // A byte order mark or a zero among the first two bytes points to UTF-16, which xml_to_utf8
  // would rewrite.
  if (head[0] == '\xFF' || head[0] == '\xFE' || head[0] == '\0' || head[1] == '\0') return false;
  // A declaration cut off before "?>" may name its encoding past the end of `head`, so the answer
  // cannot be settled yet.
  if (head.substr(0, 5) == "<?xml" && head.find("?>") == std::string_view::npos) return false;
  size_t at = 0, len = 0;
  const std::string name = declared(head, at, len);
  return name.empty() || name == "utf-8" || name == "utf8";
}

bool xml_to_utf8(MemberBytes& xml, std::string& error) {
  const std::string_view s = xml.view();
  // UTF-16: a byte order mark, or the first '<' with a zero byte beside it.
  int utf16 = 0;  // 1 little-endian, 2 big-endian
  size_t skip = 0;
  // FF FE is the little-endian mark and FE FF the big-endian one, and `skip` keeps the mark out of
  // decoding. Without a mark, "<?" in little-endian is 3C 00 3F 00, which matches the third test,
  // and 00 3C 00 3F matches the fourth.
  if (s.size() >= 2 && s[0] == '\xFF' && s[1] == '\xFE') utf16 = 1, skip = 2;
  else if (s.size() >= 2 && s[0] == '\xFE' && s[1] == '\xFF') utf16 = 2, skip = 2;
  else if (s.size() >= 4 && s[0] == '<' && s[1] == '\0' && s[2] != '\0' && s[3] == '\0') utf16 = 1;
  else if (s.size() >= 4 && s[0] == '\0' && s[1] == '<' && s[2] == '\0' && s[3] != '\0') utf16 = 2;
  if (utf16) {
    std::string out;
    if (!from_utf16(s.substr(skip), utf16 == 2, out)) {
      error = "not valid UTF-16";
      return false;
    }
    return store_utf8(out, xml, error);
  }
  size_t at = 0, len = 0;
  const std::string name = declared(s, at, len);
  // No conversion is needed, and the part's bytes are not touched.
  if (name.empty() || name == "utf-8" || name == "utf8") return true;
  Single kind;
  if (name == "iso-8859-1" || name == "iso8859-1" || name == "iso_8859-1" || name == "latin-1" || name == "latin1" ||
      name == "l1") {
    kind = Single::Latin1;
  } else if (name == "windows-1252" || name == "cp1252") {
    kind = Single::Cp1252;
  } else if (name == "us-ascii" || name == "ascii") {
    kind = Single::Ascii;
  } else {
    // The name is cut to 40 bytes so the message stays short.
    error = "encoding '" + name.substr(0, 40) + "' is not supported";
    return false;
  }
  std::string out;
  // The whole part, declaration included, is converted; store_utf8 then finds the declaration
  // again in `out`.
  if (!from_single_byte(s, kind, out)) {
    error = "not valid " + name;
    return false;
  }
  return store_utf8(out, xml, error);
}

}  // namespace tbx::xlsx
