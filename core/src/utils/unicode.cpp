/*
 * Answers the engine's few Unicode questions straight from UTF-8 bytes: upper-casing a text whose
 * result stays ASCII, trimming White_Space characters from both ends, checking well-formedness,
 * and encoding one code point. Upper-casing decodes each non-ASCII sequence with a lenient decoder
 * and looks it up in a small table. Trimming walks inward from each end, using a forward matcher
 * and a backward one that reuses the forward test on the last three bytes.
 */
#include "utils/unicode.hpp"

#include <cstdint>
#include <cstring>

namespace tbx::unicode {
namespace {

struct AsciiUpper {
  char32_t cp;
  const char* upper;    // the ASCII part of the full upper-case mapping
  bool ends_in_mark;    // the mapping continues with a non-ASCII combining character
};

// Every code point above U+007F whose full upper-case mapping starts with an ASCII character.
constexpr AsciiUpper kTable[] = {
    {0x00DF, "SS", false},  {0x0131, "I", false},   {0x017F, "S", false},
    {0x01F0, "J", true},    {0x1E96, "H", true},    {0x1E97, "T", true},
    {0x1E98, "W", true},    {0x1E99, "Y", true},    {0x1E9A, "A", true},
    {0xFB00, "FF", false},  {0xFB01, "FI", false},  {0xFB02, "FL", false},
    {0xFB03, "FFI", false}, {0xFB04, "FFL", false}, {0xFB05, "ST", false},
    {0xFB06, "ST", false},
};

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 for an invalid sequence.
size_t decode(std::string_view text, size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  size_t len;
  // Lead bytes below 0xC2 are continuation bytes or the overlong C0/C1 forms, so they start no
  // sequence. The lead's low bits seed cp and each continuation byte adds six more bits. Example:
  // C3 9F gives 0x03, then (0x03 << 6) | 0x1F = 0xDF.
  if (b0 < 0xC2) return 0;
  if (b0 < 0xE0) { len = 2; cp = b0 & 0x1F; }
  else if (b0 < 0xF0) { len = 3; cp = b0 & 0x0F; }
  else if (b0 < 0xF5) { len = 4; cp = b0 & 0x07; }
  else return 0;
  // A sequence cut short by the end of the text counts as invalid, so nothing is read past the
  // end.
  if (i + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  return len;
}

}  // namespace

bool append_ascii_upper_prefix(std::string_view text, std::string& out) {
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    // ASCII is upper-cased by subtracting 32 from a to z; every other ASCII byte is copied as it
    // is.
    if (b < 0x80) {
      out.push_back(b >= 'a' && b <= 'z' ? static_cast<char>(b - 32) : static_cast<char>(b));
      ++i;
      continue;
    }
    char32_t cp = 0;
    const size_t len = decode(text, i, cp);
    // Text appended before a failure stays in out, so the caller gets the longest mapped prefix.
    // Example: "straße" appends STRA, then SS for U+00DF, then E, and returns true.
    if (len == 0) return false;
    const AsciiUpper* hit = nullptr;
    for (const auto& e : kTable) {
      if (e.cp == cp) { hit = &e; break; }
    }
    if (!hit) return false;
    out += hit->upper;
    // The ASCII letter is appended before stopping, because the prefix's mapping ends with it and
    // the non-ASCII mark after it is never written.
    if (hit->ends_in_mark) return false;
    i += len;
  }
  return true;
}

namespace {

// Length of the white-space character starting at p (within [p, e)), or 0.
size_t space_at(const unsigned char* p, const unsigned char* e) noexcept {
  const unsigned c = p[0];
  // One byte of ASCII white space: space, and tab through carriage return. Bytes 0x80 to 0xC1
  // cannot start a character, so they are no space.
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c < 0xC2) return 0;
  // U+0085 and U+00A0 are C2 85 and C2 A0; the length check keeps p[1] inside [p, e).
  if (c == 0xC2) return e - p >= 2 && (p[1] == 0x85 || p[1] == 0xA0) ? 2 : 0;
  if (e - p < 3) return 0;
  if (c == 0xE1) return p[1] == 0x9A && p[2] == 0x80 ? 3 : 0;
  if (c == 0xE2) {
    // E2 80 xx covers U+2000..U+200A (80 to 8A), U+2028, U+2029 and U+202F; E2 81 9F is U+205F.
    if (p[1] == 0x80) return (p[2] <= 0x8A || p[2] == 0xA8 || p[2] == 0xA9 || p[2] == 0xAF) ? 3 : 0;
    return p[1] == 0x81 && p[2] == 0x9F ? 3 : 0;
  }
  if (c == 0xE3) return p[1] == 0x80 && p[2] == 0x80 ? 3 : 0;
  return 0;
}

// Length of the white-space character ending just before e (starting at or after b), or 0.
size_t space_before(const unsigned char* b, const unsigned char* e) noexcept {
  const unsigned c = e[-1];
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c < 0x80) return 0;
  // Backward, a character is recognised by the byte pattern ending at e: first the two-byte C2
  // forms, then any three-byte form, by running space_at on the last three bytes.
  if (e - b >= 2 && e[-2] == 0xC2 && (c == 0x85 || c == 0xA0)) return 2;
  if (e - b >= 3 && space_at(e - 3, e) == 3) return 3;
  return 0;
}

}  // namespace

size_t white_space_at(const char* p, const char* end) noexcept {
  return space_at(reinterpret_cast<const unsigned char*>(p),
                  reinterpret_cast<const unsigned char*>(end));
}

std::string_view trim_white_space(std::string_view text) noexcept {
  auto* b = reinterpret_cast<const unsigned char*>(text.data());
  auto* e = b + text.size();
  // Leading spaces go first; the trailing loop then stops at b, so a text of only white space
  // gives an empty view.
  while (b < e) {
    const size_t n = space_at(b, e);
    if (!n) break;
    b += n;
  }
  while (e > b) {
    const size_t n = space_before(b, e);
    if (!n) break;
    e -= n;
  }
  // The result points into the buffer of text itself, so it is valid only as long as that buffer.
  return {reinterpret_cast<const char*>(b), static_cast<size_t>(e - b)};
}

bool valid_utf8(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // Eight bytes are copied into a word (memcpy allows any alignment) and skipped together when
    // none has its top bit set.
    if (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      if ((w & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char b0 = p[i];
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    // The second byte's range depends on the first: it excludes overlong forms (E0, F0),
    // surrogates (ED) and code points past U+10FFFF (F4).
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // The check is written as n - i < len so it cannot overflow. Only the second byte gets a
    // narrowed range; later bytes need only be continuation bytes. Example: ED A0 80 fails because
    // A0 is above hi = 0x9F.
    if (n - i < len) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (size_t k = 2; k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // Example: U+00E9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace tbx::unicode
