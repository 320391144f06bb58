#include "xlsx/serial.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

namespace tbx::xlsx {
namespace {

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) noexcept {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

constexpr uint64_t kNanosPerDay = 86'400'000'000'000ULL;

// n / d rounded to the nearest double (ties to even), for d <= n < 2^68 and d < 2^47.
double divide_rounded(unsigned __int128 n, uint64_t d) noexcept {
  // The quotient lies in [2^top, 2^(top+1)); below 2^23 for every date up to 9999.
  const int top = std::bit_width(static_cast<uint64_t>(n / d)) - 1;
  const int shift = 52 - top;  // scaled so that the quotient has 53 bits; n << shift < 2^121
  const unsigned __int128 scaled = n << shift;
  unsigned __int128 q = scaled / d;
  const unsigned __int128 r = scaled - q * d;
  if (2 * r > d || (2 * r == d && (q & 1))) ++q;
  return std::ldexp(static_cast<double>(static_cast<uint64_t>(q)), -shift);
}

}  // namespace

std::optional<double> datetime_serial(const DateTime& v) noexcept {
  if (v.year < 1900 || v.year > 9999 || v.nanos >= 1'000'000'000u) return std::nullopt;
  int64_t days = days_from_civil(v.year, v.month, v.day) - days_from_civil(1899, 12, 31);
  if (days >= 60) ++days;
  const uint64_t seconds =
      static_cast<uint64_t>(days) * 86'400 + v.hour * 3'600u + v.minute * 60u + v.second;
  if (v.nanos % 1'000'000u == 0) {
    // Whole milliseconds: the count (below 2^48) and the day's 86,400,000 are exact doubles, so
    // one division rounds correctly.
    const uint64_t millis = seconds * 1'000u + v.nanos / 1'000'000u;
    return static_cast<double>(millis) / 86'400'000.0;
  }
  const unsigned __int128 nanos =
      static_cast<unsigned __int128>(seconds) * 1'000'000'000u + v.nanos;
  return divide_rounded(nanos, kNanosPerDay);
}

}  // namespace tbx::xlsx
