/*
 * Turns Arrow columns, received through the C data interface, into cell values. parse_type reads a
 * schema field's format string into a ColumnType: either a plain type, or a dictionary encoding
 * whose own type is the integer index type and whose `values` holds the dictionary's plain type.
 * Formats no cell can hold are refused with a Type error. check_chunk then checks a slice of an
 * array against that type and reports malformed data as a Value error that names the sheet row.
 * decode_chunk fills PlacedValue slots without any checks, so the caller must run check_chunk
 * successfully on the same slice first.
 */
#include "arrow/column.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "utils/number_text.hpp"
#include "utils/unicode.hpp"

namespace tbx::arrow {

// Type errors mean the format itself cannot be written; value errors below mean the array's
// contents or buffers are malformed.
Error type_error(std::string message) { return {ErrorKind::Type, std::move(message)}; }
Error value_error(std::string message) { return {ErrorKind::Value, std::move(message)}; }

namespace {

// ---------------------------------------------------------------------------------------------
// Types

bool integer_type(char c, Type& out) {
  // These are the one-letter integer formats. parse_type also uses them as the only accepted
  // dictionary index types.
  switch (c) {
    case 'c': out = Type::Int8; return true;
    case 's': out = Type::Int16; return true;
    case 'i': out = Type::Int32; return true;
    case 'l': out = Type::Int64; return true;
    case 'C': out = Type::UInt8; return true;
    case 'S': out = Type::UInt16; return true;
    case 'I': out = Type::UInt32; return true;
    case 'L': out = Type::UInt64; return true;
    default: return false;
  }
}

// "d:precision,scale" or "d:precision,scale,bits".
bool parse_decimal(std::string_view f, ColumnType& out) {
  // Drops the "d:" prefix. Example: "d:10,2" parses to {10, 2, 128}, so bits defaults to 128 and
  // scale is 2; "d:10,2,64" gives 64 bits. The precision is parsed but never stored.
  f.remove_prefix(2);
  int values[3] = {0, 0, 128};
  int n = 0;
  while (n < 3) {
    const char* end = f.data() + f.size();
    auto r = std::from_chars(f.data(), end, values[n]);
    if (r.ec != std::errc()) return false;
    ++n;
    f.remove_prefix(static_cast<size_t>(r.ptr - f.data()));
    // A trailing comma, as in "d:10,2,", leaves an empty view, and the next from_chars fails on
    // it, so such a format is rejected.
    if (f.empty()) break;
    if (f.front() != ',') return false;
    f.remove_prefix(1);
  }
  // Only the precision was present (n is 1), or text is left after three numbers.
  if (!f.empty() || n < 2) return false;
  const int bits = values[2];
  if (bits != 32 && bits != 64 && bits != 128 && bits != 256) return false;
  out.type = Type::Decimal;
  out.decimal_bits = static_cast<uint16_t>(bits);
  out.scale = values[1];
  return true;
}

// A few words on what a type is, for the message that refuses it.
std::string_view describe(std::string_view f) {
  // Order matters: the bare "+" test comes after the specific "+s", "+m", "+u" and "+r" prefixes,
  // because all of them also start with "+".
  if (f == "z" || f == "Z" || f == "vz" || f.starts_with("w:")) return "binary data";
  if (f.starts_with("tt")) return "times of day";
  if (f.starts_with("tD")) return "durations";
  if (f.starts_with("ti")) return "intervals";
  if (f.starts_with("+s")) return "structs";
  if (f.starts_with("+m")) return "maps";
  if (f.starts_with("+u")) return "unions";
  if (f.starts_with("+r")) return "run-end encoded values";
  if (f.starts_with("+")) return "lists";
  return "values of an unknown type";
}

// Builds, for example, "column x holds structs (Arrow format '+s'), which no cell kind can hold",
// where `what` is the caller's label.
Error unsupported(std::string_view f, std::string_view what) {
  std::string m(what);
  m += " holds ";
  m += describe(f);
  m += " (Arrow format '";
  m += f;
  m += "'), which no cell kind can hold";
  return type_error(std::move(m));
}

Error parse_plain(std::string_view f, std::string_view what, ColumnType& out) {
  // Clearing `values` first means a reused ColumnType never keeps a dictionary from an earlier
  // parse.
  out.values.reset();
  if (f.size() == 1) {
    switch (f[0]) {
      case 'n': out.type = Type::Null; return {};
      case 'b': out.type = Type::Bool; return {};
      case 'e': out.type = Type::Float16; return {};
      case 'f': out.type = Type::Float32; return {};
      case 'g': out.type = Type::Float64; return {};
      case 'u': out.type = Type::Utf8; return {};
      case 'U': out.type = Type::LargeUtf8; return {};
      default:
        if (integer_type(f[0], out.type)) return {};
        return unsupported(f, what);
    }
  }
  if (f == "vu") {
    out.type = Type::Utf8View;
    return {};
  }
  if (f == "tdD") {
    out.type = Type::Date32;
    return {};
  }
  if (f == "tdm") {
    out.type = Type::Date64;
    return {};
  }
  // Timestamp formats are "ts", a unit letter, a colon, then an optional zone. The length test
  // guarantees that f[3] exists.
  if (f.size() >= 4 && f.starts_with("ts") && f[3] == ':') {
    constexpr std::string_view kUnits = "smun";
    // The index in "smun" matches kUnitsPerSecond. For example, "tsm:" gives unit 1, which is 1000
    // per second.
    const size_t unit = kUnits.find(f[2]);
    if (unit == std::string_view::npos) return unsupported(f, what);
    const std::string_view zone = f.substr(4);
    if (!zone.empty()) {
      std::string m(what);
      m += " holds date-times with the time zone '";
      m += zone;
      m += "'; only date-times without a time zone can be written (convert the column to "
           "naive local date-times first)";
      return type_error(std::move(m));
    }
    out.type = Type::Timestamp;
    out.unit = static_cast<uint8_t>(unit);
    return {};
  }
  // If parse_decimal fails partway, it may already have changed out.decimal_bits or the scale.
  // out.type is left untouched, so the result is still an unsupported-type error.
  if (f.starts_with("d:") && parse_decimal(f, out)) return {};
  return unsupported(f, what);
}

// ---------------------------------------------------------------------------------------------
// Reading buffers

inline bool bit(const void* bits, int64_t i) noexcept {
  // Bitmaps are least-significant-bit first. Row 10 reads byte 1, bit 2.
  return (static_cast<const uint8_t*>(bits)[i >> 3] >> (i & 7)) & 1;
}

// The validity bitmap to consult, or null when every row is valid.
inline const void* validity(const ArrowArray& a) noexcept {
  // A null_count of 0 skips the bitmap even when one is present. A count of -1 (unknown) consults
  // it. A null buffers[0] is treated as all valid either way, because callers test the pointer.
  return a.n_buffers > 0 && a.null_count != 0 ? a.buffers[0] : nullptr;
}

template <class T>
inline T load(const void* buffer, int64_t i) noexcept {
  T v;
  // memcpy allows buffers that are not aligned for T.
  std::memcpy(&v, static_cast<const char*>(buffer) + i * static_cast<int64_t>(sizeof(T)), sizeof v);
  return v;
}

// Calls f(i, out) for every valid row i in [start, start + count), with out the row's slot;
// null rows get Kind::Empty.
template <class F>
inline void each_row(const ArrowArray& a, int64_t start, int64_t count, PlacedValue* out,
                     size_t stride, F&& f) noexcept {
  // Slot k is out + k * stride, so a column can be written into an interleaved block of slots.
  const void* valid = validity(a);
  if (valid) {
    for (int64_t k = 0; k < count; ++k, out += stride) {
      if (bit(valid, start + k)) f(start + k, *out);
      else out->clear();
    }
  } else {
    for (int64_t k = 0; k < count; ++k, out += stride) f(start + k, *out);
  }
}

// ---------------------------------------------------------------------------------------------
// Values

inline void put_int(int64_t v, PlacedValue& out) noexcept {
  // Values in the int32 range stay integers. Others become doubles, which round beyond 2^53; for
  // example, 3000000000 becomes a number.
  if (v >= INT32_MIN && v <= INT32_MAX) out.set_integer(static_cast<int32_t>(v));
  else out.set_number(static_cast<double>(v));
}

inline void put_uint(uint64_t v, PlacedValue& out) noexcept {
  if (v <= INT32_MAX) out.set_integer(static_cast<int32_t>(v));
  else out.set_number(static_cast<double>(v));
}

double half_to_double(uint16_t h) noexcept {
  // Decodes IEEE half precision. For 0x3C00, exp is 15 and frac is 0, so v = 1024 * 2^-10 = 1.
  // Exponent 0 gives subnormals (frac * 2^-24), and exponent 31 gives infinity or NaN.
  const int sign = h >> 15;
  const int exp = (h >> 10) & 0x1F;
  const int frac = h & 0x3FF;
  double v;
  if (exp == 0) v = std::ldexp(frac, -24);
  else if (exp == 31) v = frac ? std::numeric_limits<double>::quiet_NaN() : HUGE_VAL;
  else v = std::ldexp(frac | 0x400, exp - 25);
  return sign ? -v : v;
}

// The proleptic Gregorian date `days` after 1970-01-01, and whether its year fits 32 bits.
bool civil_from_days(int64_t days, int64_t& y, unsigned& m, unsigned& d) noexcept {
  // The calendar arithmetic runs in whole eras and counts years from March, so the leap day falls
  // at the end of a year. Trace for days = 0: z = 719468, era = 4, doe = 135080, yoe = 369, doy =
  // 306, mp = 10, d = 1, m = 1, y = 369 + 1600 + 1 = 1970.
  const int64_t z = days + 719468;
  // Shifting negative z down before dividing makes the division floor instead of truncate.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, so one is added to reach the civil
  // year.
  y = yoe + era * 400 + (m <= 2);
  return y >= INT32_MIN && y <= INT32_MAX;
}

constexpr int64_t kUnitsPerSecond[] = {1, 1000, 1000000, 1000000000};
constexpr int64_t kSecondsPerDay = 86400;

inline int64_t floor_div(int64_t a, int64_t b) noexcept {
  const int64_t q = a / b;
  // Rounds toward negative infinity. Example: (-7, 2) gives q = -3 with remainder -1, and the
  // signs differ, so the result is -4.
  return q - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// A count of `unit`s since 1970-01-01 00:00:00 as a date-time; false when its year does not
// fit 32 bits (only possible for seconds).
bool datetime_from(int64_t v, uint8_t unit, DateTime& out) noexcept {
  // unit must be 0 to 3 (seconds, milliseconds, microseconds, nanoseconds), as set by parse_plain
  // or passed by value_at.
  const int64_t per_second = kUnitsPerSecond[unit];
  // Flooring keeps times before 1970 correct. For v = -1 at unit 1: seconds = -1, sub = 999, days
  // = -1, in_day = 86399. That gives 1969-12-31 23:59:59 with 999000000 nanoseconds.
  const int64_t seconds = floor_div(v, per_second);
  const int64_t sub = v - seconds * per_second;  // 0 <= sub < per_second
  const int64_t days = floor_div(seconds, kSecondsPerDay);
  const int64_t in_day = seconds - days * kSecondsPerDay;
  int64_t y;
  unsigned m, d;
  if (!civil_from_days(days, y, m, d)) return false;
  out.year = static_cast<int32_t>(y);
  out.month = static_cast<uint8_t>(m);
  out.day = static_cast<uint8_t>(d);
  out.hour = static_cast<uint8_t>(in_day / 3600);
  out.minute = static_cast<uint8_t>(in_day / 60 % 60);
  out.second = static_cast<uint8_t>(in_day % 60);
  out.nanos = static_cast<uint32_t>(sub * (1000000000 / per_second));
  return true;
}

// Decimal integers as doubles. Small magnitudes with small scales divide (or multiply) exactly
// representable operands, which one IEEE operation rounds correctly; the rest go through the
// decimal text "digits e -scale", read with correct rounding.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                             1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                             1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The buffer holds a sign, the digits of up to a 256-bit magnitude (fewer than 80), 'e' and the
// exponent. Example: negative, "123", scale 2 gives "-123e-2".
double decimal_from_text(bool negative, std::string_view digits, int32_t scale) noexcept {
  char buf[100];
  size_t n = 0;
  if (negative) buf[n++] = '-';
  std::memcpy(buf + n, digits.data(), digits.size());
  n += digits.size();
  buf[n++] = 'e';
  const int64_t e = -static_cast<int64_t>(scale);
  n += static_cast<size_t>(std::to_chars(buf + n, buf + sizeof buf, e).ptr - (buf + n));
  double v = 0;
  number_text::read_double({buf, n}, v);
  return v;
}

double decimal_from_int64(int64_t v, int32_t scale) noexcept {
  // Negating in unsigned arithmetic also gives the magnitude of INT64_MIN, which has no positive
  // int64 form.
  const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  // Example: v = 12345 with scale 2 is computed as 12345 / 100 = 123.45 in one rounded division. A
  // scale of -3 multiplies by 1000 instead.
  if (mag <= (uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
    const double x = static_cast<double>(v);
    return scale >= 0 ? x / kPow10[scale] : x * kPow10[-scale];
  }
  char digits[24];
  const size_t n = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, mag).ptr - digits);
  return decimal_from_text(v < 0, {digits, n}, scale);
}

// A two's complement integer of `words` little-endian 64-bit words.
double decimal_from_words(const uint64_t* w, int words, int32_t scale) noexcept {
  // The top bit of the highest word is the sign of the whole integer.
  const bool negative = w[words - 1] >> 63;
  // When the upper words only extend the sign of the lowest, the value fits 64 bits.
  bool fits = true;
  // Example: words {5, 0} fit, so scale 2 gives 0.05. Words {~0, ~0} are -1 and also fit.
  const uint64_t ext = static_cast<int64_t>(w[0]) < 0 ? ~uint64_t{0} : 0;
  for (int k = 1; k < words; ++k) fits &= w[k] == ext;
  if (fits) return decimal_from_int64(static_cast<int64_t>(w[0]), scale);
  uint64_t mag[4];
  // Magnitude: negate (invert and add one) when negative.
  uint64_t carry = 1;
  for (int k = 0; k < words; ++k) {
    if (negative) {
      // Each word is inverted and the carry from the word below is added. The carry stays 1 only
      // while the lower words were all zero before inversion.
      const unsigned __int128 s = static_cast<unsigned __int128>(~w[k]) + carry;
      mag[k] = static_cast<uint64_t>(s);
      carry = static_cast<uint64_t>(s >> 64);
    } else {
      mag[k] = w[k];
    }
  }
  // Decimal digits, least significant first, by repeated division by 10^19.
  char rev[96];
  size_t n = 0;
  int top = words;
  while (top > 0 && mag[top - 1] == 0) --top;
  // Each pass divides the whole magnitude, from the top word down, by 10^19 and keeps the
  // remainder as 19 digits. Zero magnitude cannot get here, because zero fits in 64 bits.
  while (top > 0) {
    constexpr uint64_t kChunk = 10000000000000000000ULL;
    unsigned __int128 rem = 0;
    for (int k = top - 1; k >= 0; --k) {
      const unsigned __int128 cur = (rem << 64) | mag[k];
      mag[k] = static_cast<uint64_t>(cur / kChunk);
      rem = cur % kChunk;
    }
    while (top > 0 && mag[top - 1] == 0) --top;
    uint64_t r = static_cast<uint64_t>(rem);
    // Lower chunks are padded to 19 digits. The last (most significant) chunk stops once r is 0,
    // so the text has no leading zeros.
    for (int d = 0; d < 19 && (top > 0 || r != 0); ++d) {
      rev[n++] = static_cast<char>('0' + r % 10);
      r /= 10;
    }
  }
  char digits[96];
  // The digits were collected least significant first, so this reverses them into reading order.
  for (size_t i = 0; i < n; ++i) digits[i] = rev[n - 1 - i];
  return decimal_from_text(negative, {digits, n}, scale);
}

double decimal_at(const ColumnType& t, const void* buffer, int64_t i) noexcept {
  // parse_decimal admits only 32, 64, 128 and 256 bits, so the default case handles 256-bit
  // values.
  switch (t.decimal_bits) {
    case 32: return decimal_from_int64(load<int32_t>(buffer, i), t.scale);
    case 64: return decimal_from_int64(load<int64_t>(buffer, i), t.scale);
    case 128: {
      uint64_t w[2];
      std::memcpy(w, static_cast<const char*>(buffer) + i * 16, 16);
      return decimal_from_words(w, 2, t.scale);
    }
    default: {
      uint64_t w[4];
      std::memcpy(w, static_cast<const char*>(buffer) + i * 32, 32);
      return decimal_from_words(w, 4, t.scale);
    }
  }
}

// The text of a string view: inline when 12 bytes or fewer, otherwise in a data buffer.
inline std::string_view view_text(const ArrowArray& a, int64_t i) noexcept {
  // Each view is 16 bytes: a 4-byte length, then either up to 12 inline bytes, or a prefix, a
  // data-buffer index at byte 8 and an offset at byte 12. Data buffers start at buffers[2].
  const char* v = static_cast<const char*>(a.buffers[1]) + i * 16;
  int32_t len;
  std::memcpy(&len, v, 4);
  if (len <= 12) return {v + 4, static_cast<size_t>(len)};
  int32_t buffer, offset;
  std::memcpy(&buffer, v + 8, 4);
  std::memcpy(&offset, v + 12, 4);
  return {static_cast<const char*>(a.buffers[2 + buffer]) + offset, static_cast<size_t>(len)};
}

template <class Offset>
inline std::string_view offset_text(const ArrowArray& a, int64_t i) noexcept {
  // Row i's bytes lie between offsets i and i + 1 in buffers[1], counted from the start of
  // buffers[2].
  const Offset b = load<Offset>(a.buffers[1], i), e = load<Offset>(a.buffers[1], i + 1);
  return {static_cast<const char*>(a.buffers[2]) + b, static_cast<size_t>(e - b)};
}

// Returns -1 for a UInt64 index above INT64_MAX and for non-integer types. check_chunk rejects any
// negative index.
int64_t index_at(Type t, const void* buffer, int64_t i) noexcept {
  switch (t) {
    case Type::Int8: return load<int8_t>(buffer, i);
    case Type::Int16: return load<int16_t>(buffer, i);
    case Type::Int32: return load<int32_t>(buffer, i);
    case Type::Int64: return load<int64_t>(buffer, i);
    case Type::UInt8: return load<uint8_t>(buffer, i);
    case Type::UInt16: return load<uint16_t>(buffer, i);
    case Type::UInt32: return load<uint32_t>(buffer, i);
    case Type::UInt64: {
      const uint64_t v = load<uint64_t>(buffer, i);
      return v > INT64_MAX ? -1 : static_cast<int64_t>(v);
    }
    default: return -1;
  }
}

// Every type but dictionaries: element i of `a` into `out` (validity already seen to).
void value_at(const ColumnType& t, const ArrowArray& a, int64_t i, PlacedValue& out) noexcept {
  // A Null array may have fewer than two buffers; b is only read for types that have a value
  // buffer.
  const void* b = a.n_buffers > 1 ? a.buffers[1] : nullptr;
  switch (t.type) {
    case Type::Null: out.clear(); break;
    case Type::Bool: out.set_bool(bit(b, i)); break;
    case Type::Int8: put_int(load<int8_t>(b, i), out); break;
    case Type::Int16: put_int(load<int16_t>(b, i), out); break;
    case Type::Int32: put_int(load<int32_t>(b, i), out); break;
    case Type::Int64: put_int(load<int64_t>(b, i), out); break;
    case Type::UInt8: put_uint(load<uint8_t>(b, i), out); break;
    case Type::UInt16: put_uint(load<uint16_t>(b, i), out); break;
    case Type::UInt32: put_uint(load<uint32_t>(b, i), out); break;
    case Type::UInt64: put_uint(load<uint64_t>(b, i), out); break;
    case Type::Float16: out.set_number(half_to_double(load<uint16_t>(b, i))); break;
    case Type::Float32: out.set_number(load<float>(b, i)); break;
    case Type::Float64: out.set_number(load<double>(b, i)); break;
    case Type::Utf8: out.set_text(offset_text<int32_t>(a, i)); break;
    case Type::LargeUtf8: out.set_text(offset_text<int64_t>(a, i)); break;
    case Type::Utf8View: out.set_text(view_text(a, i)); break;
    case Type::Date32: {
      DateTime dt;
      // Days are turned into seconds at unit 0. An int32 day count times 86400 fits in int64, and
      // its year fits in 32 bits.
      datetime_from(load<int32_t>(b, i) * kSecondsPerDay, 0, dt);
      out.set_datetime(dt);
      break;
    }
    case Type::Date64: {
      DateTime dt;
      // Date64 counts milliseconds, whose years stay within 32 bits, so the false result is not
      // expected here.
      datetime_from(load<int64_t>(b, i), 1, dt);
      out.set_datetime(dt);
      break;
    }
    case Type::Timestamp: {
      DateTime dt;
      // For unit 0, check_plain has already rejected any year that does not fit. The other units
      // cannot reach such years.
      datetime_from(load<int64_t>(b, i), t.unit, dt);
      out.set_datetime(dt);
      break;
    }
    case Type::Decimal: out.set_number(decimal_at(t, b, i)); break;
  }
}

// Tight loops for the common types; everything else element by element.
template <class T, class Put>
inline void decode_fixed(const ArrowArray& a, int64_t start, int64_t count, PlacedValue* out,
                         size_t stride, Put put) noexcept {
  // Uses the value buffer directly. Callers use this only for types whose buffers[1] is an array
  // of T.
  const void* b = a.buffers[1];
  each_row(a, start, count, out, stride,
           [&](int64_t i, PlacedValue& o) { put(load<T>(b, i), o); });
}

// ---------------------------------------------------------------------------------------------
// Checks

size_t buffers_needed(Type t) {
  // Utf8 and LargeUtf8 need validity, offsets and data. Types counted as 2 need validity and
  // values.
  switch (t) {
    case Type::Null: return 0;
    case Type::Utf8:
    case Type::LargeUtf8: return 3;
    case Type::Utf8View: return 3;  // at least: validity, views, the data buffers' sizes
    default: return 2;
  }
}

std::string message(std::string_view what, std::string_view rest) {
  std::string m(what);
  m += ' ';
  m += rest;
  return m;
}

// Example output: "column A, sheet row 7: the text is not valid UTF-8".
std::string at_row(std::string_view what, uint64_t row, std::string_view rest) {
  std::string m(what);
  m += ", sheet row ";
  m += std::to_string(row);
  m += ": ";
  m += rest;
  return m;
}

template <class Offset>
Error check_offsets(const ArrowArray& a, int64_t start, int64_t count, std::string_view what,
                    uint64_t first_row) {
  const void* o = a.buffers[1];
  // This reads count + 1 offsets, from start to start + count. Because the offsets must not
  // decrease, a non-negative first offset makes all of them non-negative.
  const Offset first = load<Offset>(o, start);
  if (first < 0) return value_error(message(what, "has a negative string offset"));
  Offset prev = first;
  for (int64_t k = 1; k <= count; ++k) {
    const Offset cur = load<Offset>(o, start + k);
    // An entry that is smaller than the one before means the row ending there runs backwards. With
    // offsets {0, 3, 2}, k = 2 reports row first_row + 1.
    if (cur < prev)
      return value_error(at_row(what, first_row + static_cast<uint64_t>(k - 1),
                                "the string offsets run backwards"));
    prev = cur;
  }
  // If all rows in the slice are empty, no data buffer is needed.
  if (prev == first) return {};
  const char* data = static_cast<const char*>(a.buffers[2]);
  if (!data) return value_error(message(what, "has no string data buffer"));
  // All of it ASCII (the usual case) is settled in one pass over the bytes.
  if (unicode::is_ascii({data + first, static_cast<size_t>(prev - first)})) return {};
  const void* valid = validity(a);
  for (int64_t k = 0; k < count; ++k) {
    // The ASCII pass covers null rows' bytes too. Per-row UTF-8 checking, however, only applies to
    // valid rows.
    if (valid && !bit(valid, start + k)) continue;
    if (!unicode::valid_utf8(offset_text<Offset>(a, start + k)))
      return value_error(at_row(what, first_row + static_cast<uint64_t>(k),
                                "the text is not valid UTF-8"));
  }
  return {};
}

Error check_views(const ArrowArray& a, int64_t start, int64_t count, std::string_view what,
                  uint64_t first_row) {
  // Buffers: validity, views, the data buffers, and last the sizes of the data buffers.
  const int64_t n_data = a.n_buffers - 3;
  // The last buffer holds one int64 size per data buffer. These sizes bound each view's offset
  // plus length.
  const void* sizes = a.buffers[a.n_buffers - 1];
  if (n_data > 0 && !sizes) return value_error(message(what, "has no sizes of its data buffers"));
  const void* valid = validity(a);
  const char* views = static_cast<const char*>(a.buffers[1]);
  for (int64_t k = 0; k < count; ++k) {
    const int64_t i = start + k;
    if (valid && !bit(valid, i)) continue;
    const uint64_t row = first_row + static_cast<uint64_t>(k);
    const char* v = views + i * 16;
    int32_t len;
    std::memcpy(&len, v, 4);
    if (len < 0) return value_error(at_row(what, row, "a string view has a negative length"));
    if (len > 12) {
      int32_t buffer, offset;
      std::memcpy(&buffer, v + 8, 4);
      std::memcpy(&offset, v + 12, 4);
      // Example: offset 10 with length 20 in a buffer of size 25 ends at 30, so it is rejected.
      if (buffer < 0 || buffer >= n_data || offset < 0 || !a.buffers[2 + buffer] ||
          int64_t{offset} + len > load<int64_t>(sizes, buffer))
        return value_error(at_row(what, row, "a string view points outside its data buffers"));
    }
    const std::string_view text = view_text(a, i);
    // The ASCII test is cheaper and settles most text before the full UTF-8 check runs.
    if (!unicode::is_ascii(text) && !unicode::valid_utf8(text))
      return value_error(at_row(what, row, "the text is not valid UTF-8"));
  }
  return {};
}

Error check_plain(const ColumnType& t, const ArrowArray& a, int64_t start, int64_t count,
                  std::string_view what, uint64_t first_row) {
  // With no rows, or the Null type, no buffer is read, so nothing needs checking.
  if (t.type == Type::Null || count == 0) return {};
  if (a.n_buffers < static_cast<int64_t>(buffers_needed(t.type)) || !a.buffers)
    return value_error(message(what, "lacks buffers its type needs"));
  // String views may carry any number of data buffers. Every other type must have exactly its
  // count.
  if (t.type != Type::Utf8View && a.n_buffers != static_cast<int64_t>(buffers_needed(t.type)))
    return value_error(message(what, "has more buffers than its type has"));
  if (a.null_count > 0 && !a.buffers[0])
    return value_error(message(what, "counts nulls but has no validity bitmap"));
  if (!a.buffers[1]) return value_error(message(what, "has no value buffer"));
  switch (t.type) {
    case Type::Utf8: return check_offsets<int32_t>(a, start, count, what, first_row);
    case Type::LargeUtf8: return check_offsets<int64_t>(a, start, count, what, first_row);
    case Type::Utf8View: return check_views(a, start, count, what, first_row);
    case Type::Timestamp: {
      // Only a unit of 0 (seconds) can reach years beyond 32 bits, so only that unit is scanned.
      if (t.unit != 0) return {};
      // Only whole seconds reach years beyond 32 bits.
      const void* valid = validity(a);
      DateTime dt;
      for (int64_t k = 0; k < count; ++k) {
        const int64_t i = start + k;
        if (valid && !bit(valid, i)) continue;
        if (!datetime_from(load<int64_t>(a.buffers[1], i), 0, dt))
          return value_error(at_row(what, first_row + static_cast<uint64_t>(k),
                                    "the date-time lies beyond the calendar's range"));
      }
      return {};
    }
    default: return {};
  }
}

}  // namespace

Error parse_type(const ArrowSchema& field, std::string_view what, ColumnType& out) {
  if (!field.format) return value_error(message(what, "has no type"));
  const std::string_view f = field.format;
  // A field with no dictionary is a plain type.
  if (!field.dictionary) return parse_plain(f, what, out);
  // Dictionary-encoded: the field's own type is that of the indices.
  if (f.size() != 1 || !integer_type(f[0], out.type))
    return value_error(message(what, "is dictionary-encoded with indices that are not integers"));
  // A dictionary whose values are themselves dictionary-encoded is refused as unsupported. When
  // there is no format, the message shows "?" instead.
  if (field.dictionary->dictionary || !field.dictionary->format)
    return unsupported(field.dictionary->format ? field.dictionary->format : "?", what);
  auto values = std::make_unique<ColumnType>();
  // The dictionary's own value type must be a plain type that parse_plain accepts. Its errors
  // carry the column's label.
  if (Error e = parse_plain(field.dictionary->format, what, *values)) return e;
  out.values = std::move(values);
  return {};
}

Error check_chunk(const ColumnType& t, const ArrowArray& a, int64_t start, int64_t count,
                  std::string_view what, uint64_t first_row) {
  // Plain columns are checked directly. For dictionary columns, the indices, the dictionary and
  // every index are checked below.
  if (!t.values) return check_plain(t, a, start, count, what, first_row);
  if (count == 0) return {};
  if (a.n_buffers != 2 || !a.buffers || !a.buffers[1])
    return value_error(message(what, "lacks the buffers of its dictionary indices"));
  if (a.null_count > 0 && !a.buffers[0])
    return value_error(message(what, "counts nulls but has no validity bitmap"));
  const ArrowArray* dict = a.dictionary;
  // A dictionary whose release is null counts as already released and is refused.
  if (!dict || !dict->release) return value_error(message(what, "has no dictionary"));
  if (dict->length < 0 || dict->offset < 0)
    return value_error(message(what, "has a dictionary of negative length or offset"));
  // The dictionary's own rows have no sheet row; errors in it name the column's first one.
  if (Error e = check_plain(*t.values, *dict, dict->offset, dict->length, message(what, "(its dictionary)"), first_row))
    return e;
  const void* valid = validity(a);
  for (int64_t k = 0; k < count; ++k) {
    const int64_t i = start + k;
    if (valid && !bit(valid, i)) continue;
    const int64_t idx = index_at(t.type, a.buffers[1], i);
    // Indices are relative to the dictionary's offset, so the valid range is [0, length).
    if (idx < 0 || idx >= dict->length)
      return value_error(at_row(what, first_row + static_cast<uint64_t>(k),
                                "a dictionary index lies outside the dictionary"));
  }
  return {};
}

void decode_chunk(const ColumnType& t, const ArrowArray& a, int64_t start, int64_t count,
                  PlacedValue* out, size_t stride) noexcept {
  if (t.values) {
    // Relies on check_chunk having confirmed a live dictionary and in-range indices. Nothing here
    // checks them again.
    const ArrowArray& dict = *a.dictionary;
    const void* dict_valid = validity(dict);
    const ColumnType& vt = *t.values;
    each_row(a, start, count, out, stride, [&](int64_t i, PlacedValue& o) {
      const int64_t j = dict.offset + index_at(t.type, a.buffers[1], i);
      // A valid index that points at a null dictionary entry gives an empty cell.
      if (dict_valid && !bit(dict_valid, j)) o.clear();
      else value_at(vt, dict, j, o);
    });
    return;
  }
  switch (t.type) {
    case Type::Null:
      // Null columns have no bitmap, so every slot is cleared directly.
      for (int64_t k = 0; k < count; ++k) out[static_cast<size_t>(k) * stride].clear();
      return;
    case Type::Int64:
      return decode_fixed<int64_t>(a, start, count, out, stride, put_int);
    case Type::Int32:
      // Int32 values always fit, so they skip put_int's range test.
      return decode_fixed<int32_t>(a, start, count, out, stride,
                                   [](int32_t v, PlacedValue& o) { o.set_integer(v); });
    case Type::Float64:
      return decode_fixed<double>(a, start, count, out, stride,
                                  [](double v, PlacedValue& o) { o.set_number(v); });
    case Type::Utf8View:
      return each_row(a, start, count, out, stride,
                      [&](int64_t i, PlacedValue& o) { o.set_text(view_text(a, i)); });
    case Type::LargeUtf8:
      return each_row(a, start, count, out, stride,
                      [&](int64_t i, PlacedValue& o) { o.set_text(offset_text<int64_t>(a, i)); });
    case Type::Utf8:
      return each_row(a, start, count, out, stride,
                      [&](int64_t i, PlacedValue& o) { o.set_text(offset_text<int32_t>(a, i)); });
    // Remaining types go through value_at row by row. For dictionary decoding, value_at is given
    // the dictionary array instead.
    default:
      return each_row(a, start, count, out, stride,
                      [&](int64_t i, PlacedValue& o) { value_at(t, a, i, o); });
  }
}

}  // namespace tbx::arrow
