/*
 * Turns cell texts and serial numbers into the values and texts a Python program would make of
 * them. Integers and floats are parsed by Python's rules, and floats are printed the way repr
 * prints them. Spreadsheet date serials and ISO date, time or duration strings become date-time,
 * time or duration text, together with a data type tag ("d", "s", or "e" with "#VALUE!"). Number
 * parsing first maps non-ASCII digits and spaces to ASCII, then strips, checks underscores and
 * signs, and hands the rest to from_chars. Dates go through a day count from 1970-01-01 that is
 * converted both ways.
 */
#include "xlsx/cell_values.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace tbx::xlsx {
namespace {

// ASCII white space by Python's rules: space, tab through carriage return, and 0x1C to 0x1F.
bool py_space(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f); }

// Python reads a number's text after turning every Unicode decimal digit into its ASCII digit
// and every white space character into a space; any other character beyond ASCII is no part
// of a number ('?' here). Only texts with bytes beyond ASCII come here.
constexpr uint32_t kDigitZeros[] = {
    0x660,   0x6f0,   0x7c0,   0x966,   0x9e6,   0xa66,   0xae6,   0xb66,   0xbe6,   0xc66,   0xce6,   0xd66,
    0xde6,   0xe50,   0xed0,   0xf20,   0x1040,  0x1090,  0x17e0,  0x1810,  0x1946,  0x19d0,  0x1a80,  0x1a90,
    0x1b50,  0x1bb0,  0x1c40,  0x1c50,  0xa620,  0xa8d0,  0xa900,  0xa9d0,  0xa9f0,  0xaa50,  0xabf0,  0xff10,
    0x104a0, 0x10d30, 0x11066, 0x110f0, 0x11136, 0x111d0, 0x112f0, 0x11450, 0x114d0, 0x11650, 0x116c0, 0x11730,
    0x118e0, 0x11950, 0x11c50, 0x11d50, 0x11da0, 0x11f50, 0x16a60, 0x16ac0, 0x16b50, 0x1d7ce, 0x1d7d8, 0x1d7e2,
    0x1d7ec, 0x1d7f6, 0x1e140, 0x1e2f0, 0x1e4f0, 0x1e950, 0x1fbf0};
constexpr uint32_t kSpaces[] = {0x85,   0xa0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
                                0x2007, 0x2008, 0x2009, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000};

// Each non-ASCII sequence becomes one ASCII character. It is a digit when its code point lies
// within ten of an entry in kDigitZeros, a space when it is in kSpaces, and '?' otherwise.
// Example: 0x663 lies in [0x660, 0x66A) and becomes '3'.
std::string ascii_number_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<uint8_t>(s[i]);
    if (b < 0x80) {
      out += s[i++];
      continue;
    }
    // Decoding is lenient: the length comes from the lead byte alone, and a stray continuation
    // byte counts as one character. A sequence cut off by the end uses only the bytes present, and
    // i may step past the end, which ends the loop.
    const size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    uint32_t cp = len == 4 ? b & 0x07 : len == 3 ? b & 0x0F : b & 0x1F;
    for (size_t k = 1; k < len && i + k < s.size(); ++k) cp = cp << 6 | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    i += len;
    char ch = '?';
    for (uint32_t sp : kSpaces)
      if (cp == sp) ch = ' ';
    for (uint32_t z : kDigitZeros)
      if (cp >= z && cp < z + 10) ch = static_cast<char>('0' + (cp - z));
    out += ch;
  }
  return out;
}

bool beyond_ascii(std::string_view s) noexcept {
  for (char c : s)
    if (static_cast<uint8_t>(c) >= 0x80) return true;
  return false;
}

std::string_view strip(std::string_view s) noexcept {
  while (!s.empty() && py_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && py_space(s.back())) s.remove_suffix(1);
  return s;
}

// Digits with single underscores between them, the underscores dropped; false otherwise.
bool digits_without_underscores(std::string_view s, std::string& out) {
  // An underscore is never first or last here, so s[i + 1] below is always in range. Example:
  // "1_000" gives 1000; "1__0", "_1" and the empty text fail.
  if (s.empty() || s.front() == '_' || s.back() == '_') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      if (s[i + 1] == '_') return false;
      continue;
    }
    if (c < '0' || c > '9') return false;
    out.push_back(c);
  }
  return true;
}

// Counts days from 1970-01-01 in 400-year eras of 146097 days. Years start in March so that a leap
// day falls at a year's end, and 719468 is 1970-01-01 counted from 0000-03-01. Example: 1970-01-01
// gives year 1969, era 4, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) noexcept {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of days_from_civil. The era and day of era give the year of era, then a March-based day
// of year, from which month and day follow. January and February move into the next civil year.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) noexcept {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// `v` in exactly `width` decimal digits (0 <= v < 10^width).
void digits(int64_t v, int width, std::string& out) {
  // Digits are written from the right, so a short value is padded with zeros: digits(7, 2) gives
  // "07". width must not exceed 20.
  char b[20];
  for (int k = width - 1; k >= 0; --k) {
    b[k] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  out.append(b, static_cast<size_t>(width));
}

// ".250" for whole milliseconds, ".123456" otherwise, nothing for none.
void fraction(int64_t micro, std::string& out) {
  if (micro == 0) return;
  out.push_back('.');
  if (micro % 1000 == 0) digits(micro / 1000, 3, out);
  else digits(micro, 6, out);
}

void clock(int64_t h, int64_t mi, int64_t s, int64_t micro, std::string& out) {
  digits(h, 2, out);
  out.push_back(':');
  digits(mi, 2, out);
  out.push_back(':');
  digits(s, 2, out);
  fraction(micro, out);
}

// A date-time text from days since 1970-01-01 and microseconds of the day; false outside
// years 1 to 9999.
bool datetime_text(int64_t days, int64_t micro_of_day, std::string& out) {
  int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  // The year is checked before out is cleared, so a failure leaves out as it was.
  if (y < 1 || y > 9999) return false;
  out.clear();
  digits(y, 4, out);
  out.push_back('-');
  digits(m, 2, out);
  out.push_back('-');
  digits(d, 2, out);
  out.push_back(' ');
  // micro_of_day is taken to be less than one day, so the hours come straight from whole seconds
  // divided by 3600.
  const int64_t secs = micro_of_day / 1000000;
  clock(secs / 3600, secs / 60 % 60, secs % 60, micro_of_day % 1000000, out);
  return true;
}

// Python's divmod(v, 1.0) for a finite double.
void divmod1(double v, double& div, double& mod) noexcept {
  // fmod keeps the sign of v, so a negative remainder is moved into [0, 1) by borrowing one from
  // div. Example: -1.25 gives fmod -0.25 and div -1, then mod 0.75 and div -2.
  mod = std::fmod(v, 1.0);
  div = v - mod;
  if (mod != 0.0) {
    if (mod < 0) {
      mod += 1.0;
      div -= 1.0;
    }
  } else {
    // A zero remainder is stored as +0.0, which drops the sign of -0.0.
    mod = 0.0;
  }
  if (div != 0.0) {
    // div is snapped to the nearest whole number to drop any error left by v - mod; a zero div
    // takes the sign of v.
    double fl = std::floor(div);
    if (div - fl > 0.5) fl += 1.0;
    div = fl;
  } else {
    div = std::copysign(0.0, v);
  }
}

// Python's round() of a double to an integer (half to even); false for NaN and infinities.
bool round_even(double v, double& out) noexcept {
  if (!std::isfinite(v)) return false;
  // Under the default rounding mode, nearbyint rounds halves to even: 2.5 gives 2 and 3.5 gives 4.
  out = std::nearbyint(v);
  return true;
}

using i128 = __int128;

void duration_text(i128 micro, std::string& out) {
  // Python's timedelta normalised to days, seconds and microseconds, then its text.
  out.clear();
  // The sign is written once and the magnitude is formatted, so hours carry whole days and do not
  // wrap at 24. Example: 3723500000 microseconds is 3723 seconds and 500000 microseconds, printed
  // "1:02:03.500".
  if (micro < 0) {
    out.push_back('-');
    micro = -micro;
  }
  const i128 secs = micro / 1000000;
  const int64_t us = static_cast<int64_t>(micro % 1000000);
  const i128 hours = secs / 3600;
  char b[64];
  std::snprintf(b, sizeof b, "%lld:%02d:%02d", static_cast<long long>(hours),
                static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  out += b;
  fraction(us, out);
}

constexpr i128 kMicroPerDay = i128{86400} * 1000000;
constexpr i128 kMaxTimedeltaDays = 999999999;

// timedelta(days=v) in microseconds, rounded as Python rounds it; false when out of range.
bool timedelta_micro(double v, i128& out) noexcept {
  // The 1e10 bound keeps the conversion to i128 defined. Whole days are multiplied in 128 bits
  // because 1e10 days of 86400000000 microseconds exceeds int64.
  if (!std::isfinite(v) || std::fabs(v) > 1e10) return false;
  double ip;
  double fp = std::modf(v, &ip);
  i128 sum = static_cast<i128>(ip) * kMicroPerDay;
  if (fp != 0.0) {
    const double scaled = fp * 86400000000.0;
    double ip2;
    const double fp2 = std::modf(scaled, &ip2);
    sum += static_cast<i128>(ip2);
    // The fractional day is scaled to microseconds, and only the fraction of that is rounded, half
    // to even.
    sum += static_cast<i128>(std::nearbyint(fp2));
  }
  // Normalised days = floor(sum / micro per day).
  i128 days = sum / kMicroPerDay;
  // Division truncates toward zero, so a negative remainder lowers days by one to give the floor:
  // -1 microsecond is day -1.
  if (sum % kMicroPerDay < 0) --days;
  if (days > kMaxTimedeltaDays || days < -kMaxTimedeltaDays) return false;
  out = sum;
  return true;
}

}  // namespace

bool int_text(std::string_view s, std::string& out) {
  // Non-ASCII text is mapped to ASCII first; the mapped text is pure ASCII, so the recursion goes
  // only one level deep.
  if (beyond_ascii(s)) return int_text(ascii_number_text(s), out);
  s = strip(s);
  out.clear();
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  std::string digits;
  if (!digits_without_underscores(s, digits)) return false;
  // Leading zeros are dropped, and an all-zero number prints as "0" with no sign. Example: "
  // -0_012 " gives "-12" and "-00" gives "0".
  size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) {
    out = "0";
    return true;
  }
  if (neg) out.push_back('-');
  out.append(digits, first);
  return true;
}

bool float_value(std::string_view s, double& out) {
  // The usual stored number ("-12.5", "1.5E-3") goes straight to from_chars.
  if (!s.empty() && s.size() < 64) {
    bool plain = true;
    for (char c : s) {
      if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-')) {
        plain = false;
        break;
      }
    }
    if (plain && s.front() != '.' && s.front() != 'e' && s.front() != 'E') {
      double v;
      const auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
      if (r.ec == std::errc() && r.ptr == s.data() + s.size()) {
        out = v;
        return true;
      }
    }
  }
  if (beyond_ascii(s)) return float_value(ascii_number_text(s), out);
  s = strip(s);
  std::string clean;
  clean.reserve(s.size());
  // Underscores only between digits.
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      // An underscore needs a digit on each side: "1_000.5" passes, while "1_.5" and "_1" fail.
      const bool ok = i > 0 && i + 1 < s.size() && s[i - 1] >= '0' && s[i - 1] <= '9' &&
                      s[i + 1] >= '0' && s[i + 1] <= '9';
      if (!ok) return false;
      continue;
    }
    clean.push_back(c);
  }
  std::string_view t = clean;
  bool neg = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    neg = t.front() == '-';
    t.remove_prefix(1);
  }
  // A second sign right after the first is refused here.
  if (t.empty() || t.front() == '+' || t.front() == '-') return false;
  // Python accepts "1.", ".5", "1e5" and the named values; from_chars accepts the rest of the
  // grammar but also "infinity"/"nan" spellings and hex only in its own modes.
  for (char c : t) {
    const bool ok = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
    if (!ok) {
      std::string lower;
      for (char ch : t) lower.push_back(static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch));
      // Any character outside digits, point, e, E and signs makes the text a named value or
      // nothing. The match ignores case; infinity takes the sign, NaN does not, so "-Inf" gives
      // negative infinity and "-nan" gives a plain NaN.
      if (lower == "inf" || lower == "infinity") {
        out = neg ? -HUGE_VAL : HUGE_VAL;
        return true;
      }
      if (lower == "nan") {
        out = std::nan("");
        return true;
      }
      return false;
    }
  }
  double v;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  if (r.ptr != t.data() + t.size()) {
    // When from_chars reports a value out of range, the sign of the exponent decides: a negative
    // exponent gives a signed zero, anything else an infinity. Example: "1e400" gives inf and
    // "-1e-400" gives -0.0.
    if (r.ec == std::errc::result_out_of_range) {
      // Too large or too small for a double: Python gives inf or 0.
      const size_t e = t.find_first_of("eE");
      const bool tiny = e != std::string_view::npos && t.size() > e + 1 && t[e + 1] == '-';
      out = tiny ? (neg ? -0.0 : 0.0) : (neg ? -HUGE_VAL : HUGE_VAL);
      return true;
    }
    return false;
  }
  // The same rule applies when the whole text was consumed; here the sign is applied below.
  if (r.ec == std::errc::result_out_of_range) {
    const size_t e = t.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && t.size() > e + 1 && t[e + 1] == '-';
    v = tiny ? 0.0 : HUGE_VAL;
  } else if (r.ec != std::errc()) {
    return false;
  }
  // "e5" or "." alone are no numbers; from_chars refuses them too.
  out = neg ? -v : v;
  return true;
}

void float_repr(double v, std::string& out) {
  out.clear();
  if (std::isnan(v)) {
    out = "nan";
    return;
  }
  if (std::isinf(v)) {
    out = v < 0 ? "-inf" : "inf";
    return;
  }
  char buf[64];
  // Shortest digits in scientific form: d[.ddd]e[+-]x.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  bool neg = false;
  if (sci.front() == '-') {
    neg = true;
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp = 0;
  // The exponent is read past a leading '+', which from_chars would refuse.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp);
  if (neg) out.push_back('-');
  // Positional form is used for exponents -4 to 15 and scientific form otherwise. Examples:
  // 1.5e-03 has digits 15 and exp -3, giving 0.0015; 1e+02 gives 100.0; 1.25e+01 gives 12.5.
  if (exp >= -5 + 1 && exp < 16) {
    // Positional, with at least one digit after the point.
    if (exp < 0) {
      out += "0.";
      out.append(static_cast<size_t>(-exp - 1), '0');
      out += digits;
    } else {
      const size_t int_len = static_cast<size_t>(exp) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, int_len);
        out.push_back('.');
        out.append(digits, int_len);
      }
    }
    return;
  }
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  char eb[16];
  // The exponent keeps its sign and has at least two digits: 1e16 prints 1e+16 and 1.5e-7 prints
  // 1.5e-07.
  std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
  out += eb;
}

void serial_text(double v, bool epoch_1904, bool duration, std::string& text, std::string_view& data_type) {
  text.clear();
  auto error = [&] {
    text = "#VALUE!";
    data_type = "e";
  };
  if (duration) {
    i128 micro;
    if (!timedelta_micro(v, micro)) return error();
    // The C++ remainder keeps the sign of the dividend, so adding 1000000 and taking the remainder
    // again gives [0, 1000000) for negative totals too. Example: -1500 gives 998500.
    const int64_t us = static_cast<int64_t>(((micro % 1000000) + 1000000) % 1000000);
    if (us) {
      // Whole seconds (floor of the correctly rounded division), plus the microseconds
      // rounded half to even to whole milliseconds.
      const double secs = std::floor(static_cast<double>(micro) / 1e6);
      int64_t ms_part = us / 1000;
      const int64_t rest = us % 1000;
      // The part below a millisecond is rounded half to even. Example: for -1500 microseconds,
      // secs is -1, ms_part 998 and rest 500; 998 is even, so the total becomes -2000 and prints
      // "-0:00:00.002". Rounding up can reach the day limit, hence the second range check.
      if (rest > 500 || (rest == 500 && (ms_part & 1))) ++ms_part;
      const i128 whole = static_cast<i128>(secs) * 1000000 + ms_part * 1000;
      i128 days = whole / kMicroPerDay;
      if (whole % kMicroPerDay < 0) --days;
      if (days > kMaxTimedeltaDays || days < -kMaxTimedeltaDays) return error();
      micro = whole;
    }
    duration_text(micro, text);
    data_type = "s";
    return;
  }
  if (!std::isfinite(v)) return error();
  double day, frac;
  divmod1(v, day, frac);
  double ms_d;
  if (!round_even(frac * 86400.0 * 1000.0, ms_d)) return error();
  const int64_t ms = static_cast<int64_t>(ms_d);  // 0 to 86,400,000
  // Values in [0, 1) print as a time only, unless the milliseconds round up to a whole day, as
  // 0.9999999999 does. That case takes the date path, where ms / 86400000 carries one day.
  if (v >= 0 && v < 1 && ms < 86400000) {
    const int64_t secs = ms / 1000;
    clock(secs / 3600, secs / 60 % 60, secs % 60, (ms % 1000) * 1000, text);
    data_type = "s";
    return;
  }
  // In the 1900 system, serials above 0 and below 60 move one day later. Serial 1 lands two days
  // after the 1899-12-30 epoch, and serials 59 and 60 land on the same day.
  if (v > 0 && v < 60 && !epoch_1904) day += 1;
  if (std::fabs(day) > static_cast<double>(kMaxTimedeltaDays)) return error();
  const int64_t epoch = epoch_1904 ? days_from_civil(1904, 1, 1) : days_from_civil(1899, 12, 30);
  // days counts from 1970-01-01, as days_from_civil does, so the epoch itself is a negative count.
  int64_t days = epoch + static_cast<int64_t>(day) + ms / 86400000;
  const int64_t micro_of_day = (ms % 86400000) * 1000;
  if (!datetime_text(days, micro_of_day, text)) return error();
  data_type = "d";
}

bool serial_datetime(double v, bool epoch_1904, int& year, int& month, int& day, int& hour, int& minute, int& second) {
  // Only serials from 1 to 2958465 are taken, and the time must be whole seconds: one with
  // milliseconds returns false.
  if (!std::isfinite(v) || v < 1 || v > 2958465.0) return false;
  double whole = v, frac = 0;
  int64_t ms = 0;
  if (v != std::floor(v)) {  // a whole day (the usual date) has no time to round
    divmod1(v, whole, frac);
    double ms_d;
    if (!round_even(frac * 86400.0 * 1000.0, ms_d)) return false;
    ms = static_cast<int64_t>(ms_d);
  }
  if (ms % 1000 != 0) return false;
  // Unlike in serial_text, v is at least 1 here, so the 1900 shift covers every accepted serial
  // below 60.
  if (v < 60 && !epoch_1904) whole += 1;
  const int64_t epoch = epoch_1904 ? days_from_civil(1904, 1, 1) : days_from_civil(1899, 12, 30);
  const int64_t days = epoch + static_cast<int64_t>(whole) + ms / 86400000;
  int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  if (y < 1 || y > 9999) return false;
  const int64_t secs = (ms % 86400000) / 1000;
  year = static_cast<int>(y), month = static_cast<int>(m), day = static_cast<int>(d);
  hour = static_cast<int>(secs / 3600), minute = static_cast<int>(secs / 60 % 60), second = static_cast<int>(secs % 60);
  return true;
}

bool iso_text(std::string_view s, std::string& text, std::string_view& data_type) {
  text.clear();
  if (s.empty()) return false;
  auto digits = [&](size_t at, size_t n, int& out) {
    if (at + n > s.size()) return false;
    int v = 0;
    for (size_t k = 0; k < n; ++k) {
      const char c = s[at + k];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    out = v;
    return true;
  };
  size_t p = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  int64_t micro = 0;
  bool has_date = false, has_time = false;
  // A date needs the full YYYY-MM-DD shape; its fields are range-checked only after parsing.
  if (digits(0, 4, y) && p + 4 < s.size() && s[4] == '-' && digits(5, 2, mo) && s.size() > 7 && s[7] == '-' &&
      digits(8, 2, d)) {
    has_date = true;
    p = 10;
  }
  // A date with no time keeps hour, minute and second at zero and prints with 00:00:00.
  if (p < s.size() && s[p] == 'T') ++p;
  if (digits(p, 2, h) && p + 2 < s.size() && s[p + 2] == ':' && digits(p + 3, 2, mi)) {
    has_time = true;
    p += 5;
    if (p < s.size() && s[p] == ':' && digits(p + 1, 2, sec)) {
      p += 3;
      // Up to three fraction digits are read. Parsing starts at the point, so from_chars sees a
      // decimal fraction: ".25" becomes 250000 microseconds.
      if (p < s.size() && s[p] == '.' && p + 1 < s.size() && s[p + 1] >= '0' && s[p + 1] <= '9') {
        size_t q = p + 1;
        while (q < s.size() && q < p + 4 && s[q] >= '0' && s[q] <= '9') ++q;
        double f = 0;
        std::from_chars(s.data() + p, s.data() + q, f);
        micro = static_cast<int64_t>(f * 1000000.0);
      }
    }
  }
  if (!has_date && !has_time) {
    // A duration: PT[nH][nM][n[.nnn]S].
    if (s.substr(0, 2) != "PT") return false;
    size_t q = 2;
    double hours = 0, minutes = 0, seconds = 0;
    bool any = false;
    // Each unit is optional but must come in H, M, S order, and digits not followed by the
    // expected unit are left unread. Only seconds take a fraction, of up to three digits. Example:
    // "PT1H30M" gives 5400 seconds, printed "1:30:00".
    auto number = [&](char unit, double& out, bool frac) {
      size_t r = q;
      while (r < s.size() && s[r] >= '0' && s[r] <= '9') ++r;
      if (r == q) return;
      size_t t = r;
      if (frac && t < s.size() && s[t] == '.') {
        size_t u = t + 1;
        while (u < s.size() && u < t + 4 && s[u] >= '0' && s[u] <= '9') ++u;
        if (u > t + 1) t = u;
      }
      if (t < s.size() && s[t] == unit) {
        std::from_chars(s.data() + q, s.data() + t, out);
        q = t + 1;
        any = true;
      }
    };
    number('H', hours, false);
    number('M', minutes, false);
    number('S', seconds, true);
    if (!any) return false;
    const double total = hours * 3600.0 + minutes * 60.0 + seconds;
    i128 us = static_cast<i128>(std::nearbyint(total * 1e6));
    duration_text(us, text);
    data_type = "s";
    return true;
  }
  auto month_days = [](int yy, int mm) {
    static const int md[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian leap rule: every fourth year, except century years not divisible by 400.
    const bool leap = (yy % 4 == 0 && yy % 100 != 0) || yy % 400 == 0;
    return mm == 2 && leap ? 29 : md[mm - 1];
  };
  if (has_date && (y < 1 || mo < 1 || mo > 12 || d < 1 || d > month_days(y, mo))) return false;
  // Seconds go up to 59 only, so a leap second of 60 fails.
  if (h > 23 || mi > 59 || sec > 59) return false;
  if (!has_date) {
    clock(h, mi, sec, micro, text);
    data_type = "s";
    return true;
  }
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d ", y, mo, d);
  text = b;
  clock(h, mi, sec, micro, text);
  data_type = "d";
  return true;
}

}  // namespace tbx::xlsx
