#pragma once
// Reading decimal integers and floating-point numbers from text, and the two text layouts of a
// double: the positional display text and the JSON number.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tbx::number_text {

namespace detail {
// At most 15 digits are exact in a double, and so are the powers of ten up to 1e22: one
// division of the digits as an integer by a power of ten rounds correctly, as from_chars would.
inline constexpr double kPow10[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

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
enum class Plain : unsigned char { Other, Integer, Number };
[[gnu::always_inline]] inline Plain read_plain(std::string_view text, int32_t& integer, double& number) noexcept {
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = detail::take_sign(p, end);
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
