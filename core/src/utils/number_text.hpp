#pragma once
// Reading decimal integers and floating-point numbers from text, and the two text layouts of a
// double: the positional display text and the JSON number.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tbx::number_text {

namespace detail {
// At most 15 digits are exact in a double, and so are the powers of ten up to 1e22: one
// division of the digits as an integer by a power of ten rounds correctly, as from_chars would.
inline constexpr double kPow10[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The n bytes at p (1 to 8) in the high bytes of a word, the first lowest, and '0' in the bytes
// below them: eight digits with leading zeros when the text is digits. Reads only the n bytes.
[[gnu::always_inline]] inline uint64_t digits_word(const char* p, size_t n) noexcept {
  const unsigned low = static_cast<unsigned>(8 * (8 - n));  // bits below the text
  uint64_t w;
  if (n >= 4) {  // two loads of four bytes, overlapping where n < 8
    uint32_t head, tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    w = uint64_t{tail} << 32 | uint64_t{head} << low;
  } else {
    const auto byte = [&](size_t i) { return uint64_t{static_cast<unsigned char>(p[i])} << (low + 8 * i); };
    w = byte(0) | byte(n / 2) | byte(n - 1);
  }
  return w | (0x3030303030303030 & ((uint64_t{1} << low) - 1));
}

// Whether every byte of w is an ASCII digit.
[[gnu::always_inline]] inline bool all_digits(uint64_t w) noexcept {
  constexpr uint64_t high = 0xF0F0F0F0F0F0F0F0;
  return ((w & high) | (((w + 0x0606060606060606) & high) >> 4)) == 0x3333333333333333;
}

// The value of eight ASCII digits, the first in the lowest byte: pairs, then fours, then all.
[[gnu::always_inline]] inline uint32_t eight_digits(uint64_t w) noexcept {
  constexpr uint64_t mask = 0x000000FF000000FF;
  constexpr uint64_t mul1 = 100 + (uint64_t{1'000'000} << 32);
  constexpr uint64_t mul2 = 1 + (uint64_t{10'000} << 32);
  w -= 0x3030303030303030;
  w = w * 10 + (w >> 8);
  return static_cast<uint32_t>(((w & mask) * mul1 + ((w >> 16) & mask) * mul2) >> 32);
}

// Steps `p` over an optional '+' or '-'; true for '-'.
[[gnu::always_inline]] inline bool take_sign(const char*& p, const char* end) noexcept {
  if (p != end && (*p == '+' || *p == '-')) return *p++ == '-';
  return false;
}
}  // namespace detail

// An optional single '+' or '-', then one or more ASCII digits and nothing else, with a value
// that fits 32 bits. Leading zeros are allowed ("0012" is 12).
bool read_int32(std::string_view text, int32_t& out) noexcept;

// The common plain forms in one pass: an optional sign, then digits with at most one '.' and no
// exponent. Integer when there is no '.' and the value fits 32 bits (as read_int32 reads it);
// Number for any other such text of at most 15 digits in all (as read_double reads it); Other
// when the text is of neither form or needs the general readers (more digits), which then decide.
// Texts of up to eight bytes after the sign, the usual cell numbers, are read as one word.
enum class Plain : unsigned char { Other, Integer, Number };
[[gnu::always_inline]] inline Plain read_plain(std::string_view text, int32_t& integer, double& number) noexcept {
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = detail::take_sign(p, end);
  if constexpr (std::endian::native == std::endian::little) {
    const size_t n = static_cast<size_t>(end - p);
    if (n - 1 < 8) {
      uint64_t w = detail::digits_word(p, n);
      if (detail::all_digits(w)) {  // below 10**8: always a 32-bit integer
        const auto m = static_cast<int32_t>(detail::eight_digits(w));
        integer = negative ? -m : m;
        return Plain::Integer;
      }
      // Otherwise one '.' among digits: the point is taken out, the digits before it move up
      // into its byte, and what remains must be digits. The lowest byte flagged here is a '.'
      // (a flag can be false only above a true one).
      const uint64_t x = w ^ 0x2E2E2E2E2E2E2E2E;
      const uint64_t dots = (x - 0x0101010101010101) & ~x & 0x8080808080808080;
      if (dots == 0 || n == 1) return Plain::Other;  // no point, or nothing but the point
      const int at = std::countr_zero(dots) / 8;     // its byte; the fraction is above it
      const uint64_t above = (~uint64_t{0} << (8 * at)) << 8;
      w = (w & above) | ((w << 8) & ~above) | 0x30;
      if (!detail::all_digits(w)) return Plain::Other;
      const double v = static_cast<double>(detail::eight_digits(w)) / detail::kPow10[7 - at];
      number = negative ? -v : v;
      return Plain::Number;
    }
  }
  const char* const digits = p;
  uint64_t m = 0;  // exact for up to 19 digits
  for (; p != end; ++p) {
    const unsigned d = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (d > 9) break;
    m = m * 10 + d;
  }
  const size_t whole = static_cast<size_t>(p - digits);
  size_t fraction = 0;
  if (p == end) {
    if (whole == 0 || whole > 19) return Plain::Other;
    if (m <= uint64_t{2'147'483'647} + negative) {
      integer = static_cast<int32_t>(negative ? -static_cast<int64_t>(m) : static_cast<int64_t>(m));
      return Plain::Integer;
    }
  } else {
    if (*p != '.') return Plain::Other;
    const char* const after = ++p;
    for (; p != end; ++p) {
      const unsigned d = static_cast<unsigned char>(*p) - unsigned{'0'};
      if (d > 9) return Plain::Other;
      m = m * 10 + d;
    }
    fraction = static_cast<size_t>(p - after);
  }
  if (whole + fraction == 0 || whole + fraction > 15) return Plain::Other;
  const double v = static_cast<double>(m) / detail::kPow10[fraction];
  number = negative ? -v : v;
  return Plain::Number;
}

// An optional sign, then either inf, infinity or nan in any letter case, or digits with an
// optional fraction ("5", "5.", ".5", "1.5") and an optional exponent ("e"/"E", optional sign,
// digits). No blanks, digit separators or hexadecimal forms. The result is correctly rounded;
// magnitudes beyond the double range give infinities, those below it a (signed) zero.
bool read_double(std::string_view text, double& out) noexcept;

// Shortest round-trip digits laid out positionally ("100000000000000000000", "0.00000015",
// "3", "-0"); "NaN", "inf" and "-inf" for the values without digits. Returns the length.
size_t write_display(double v, char* buf) noexcept;

// JSON layout of a finite double ("0.0", "20.0", "22.5", "0.0001", "1e16", "1.23e-7").
size_t write_json(double v, char* buf) noexcept;

}  // namespace tbx::number_text
