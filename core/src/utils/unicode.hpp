#pragma once
// The few Unicode facts the engine needs, without a Unicode library.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tbx::unicode {

// Appends to `out` the full Unicode upper-case mapping of the longest prefix of `text` whose
// mapping is pure ASCII, and returns true when that prefix is the whole text.
//
// Only ASCII letters and a handful of code points upper-case to ASCII: dotless i, long s, sharp s,
// the Latin ligatures U+FB00..U+FB06, and six letters whose mapping is an ASCII letter followed by
// a combining mark. For those six the ASCII letter is appended and the scan stops, since the mark
// that follows is not ASCII. Any other non-ASCII code point (or an invalid byte) stops the scan.
bool append_ascii_upper_prefix(std::string_view text, std::string& out);

// `text` without its leading and trailing white space: every character with the Unicode
// White_Space property (tab, line feed, vertical tab, form feed, carriage return, space, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view trim_white_space(std::string_view text) noexcept;

// The length in bytes of the white-space character (as above) that starts at p, or 0; p < end.
size_t white_space_at(const char* p, const char* end) noexcept;

// Whether every byte of `s` is ASCII, read eight bytes at a time.
inline bool is_ascii(std::string_view s) noexcept {
  uint64_t acc = 0;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    acc |= w;
  }
  for (; i < s.size(); ++i) acc |= static_cast<unsigned char>(s[i]);
  return (acc & 0x8080808080808080ULL) == 0;
}

// Whether `text` is well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates
// or code points beyond U+10FFFF. ASCII is checked eight bytes at a time.
bool valid_utf8(std::string_view text) noexcept;

// Appends the UTF-8 form of code point `cp` (at most U+10FFFF) to `out`.
void append_utf8(std::string& out, uint32_t cp);

}  // namespace tbx::unicode
