#include "xlsx/xml_text.hpp"

#include <bit>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tbx::xlsx {
namespace {

static_assert(std::endian::native == std::endian::little, "words are read little-endian");

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHigh = 0x8080808080808080ULL;

inline uint64_t has_byte(uint64_t w, unsigned char c) noexcept {
  const uint64_t x = w ^ (kOnes * c);
  return (x - kOnes) & ~x & kHigh;
}

// Nonzero when a byte of w is a control character, '&', '<', '>', '_' or 0xEF (the lead byte of
// U+FFFE and U+FFFF).
inline uint64_t may_need(uint64_t w) noexcept {
  const uint64_t ctrl = (w - kOnes * 0x20) & ~w & kHigh;
  return ctrl | has_byte(w, '&') | has_byte(w, '<') | has_byte(w, '>') | has_byte(w, '_') |
         has_byte(w, 0xEF);
}

inline bool is_hex(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// U+FFFE or U+FFFF at s[i] (EF BF BE / EF BF BF).
inline bool is_nonchar(std::string_view s, size_t i) noexcept {
  return i + 3 <= s.size() && static_cast<unsigned char>(s[i]) == 0xEF &&
         static_cast<unsigned char>(s[i + 1]) == 0xBF &&
         (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xBE;
}

// True when the character at s[i] is written as an _xHHHH_ escape: a control character other
// than tab and line feed, U+FFFE or U+FFFF.
inline bool written_as_code(std::string_view s, size_t i) noexcept {
  const auto c = static_cast<unsigned char>(s[i]);
  return (c < 0x20 && c != '\t' && c != '\n') || is_nonchar(s, i);
}

// True when the '_' at s[i] would start an _xHHHH_ sequence in the written text: "_x", four
// hexadecimal digits, then an underscore, or a character that is itself written as an escape
// (which starts with one).
inline bool starts_code(std::string_view s, size_t i) noexcept {
  return i + 7 <= s.size() && s[i] == '_' && s[i + 1] == 'x' && is_hex(s[i + 2]) &&
         is_hex(s[i + 3]) && is_hex(s[i + 4]) && is_hex(s[i + 5]) &&
         (s[i + 6] == '_' || written_as_code(s, i + 6));
}

inline bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

constexpr char kHexDigits[] = "0123456789ABCDEF";

inline char* put_code(char* o, unsigned v) noexcept {
  std::memcpy(o, "_x", 2);
  o[2] = kHexDigits[(v >> 12) & 15];
  o[3] = kHexDigits[(v >> 8) & 15];
  o[4] = kHexDigits[(v >> 4) & 15];
  o[5] = kHexDigits[v & 15];
  o[6] = '_';
  return o + 7;
}

enum class Mode { Text, Name, Formula };

constexpr bool quoted(Mode m) { return m == Mode::Name; }

// The escaping loop shared by the three kinds of text: runs that need nothing are copied whole.
template <Mode kMode>
void put_escaped(Buffer& out, std::string_view s) noexcept {
  const char* const base = s.data();
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    size_t run = i;
    while (n - i >= 8) {
      uint64_t w;
      std::memcpy(&w, base + i, 8);
      if (may_need(w) | (quoted(kMode) ? has_byte(w, '"') : 0)) break;
      i += 8;
    }
    for (; i < n; ++i) {
      const auto c = static_cast<unsigned char>(base[i]);
      if (c < 0x20 || c == '&' || c == '<' || c == '>' || c == '_' || c == 0xEF) break;
      if (quoted(kMode) && c == '"') break;
    }
    if (i > run) out.put(std::string_view(base + run, i - run));
    if (i == n) break;
    const auto c = static_cast<unsigned char>(base[i]);
    char* o = out.room(8);
    size_t used = 1;
    switch (c) {
      case '&': std::memcpy(o, "&amp;", 5); o += 5; break;
      case '<': std::memcpy(o, "&lt;", 4); o += 4; break;
      case '>': std::memcpy(o, "&gt;", 4); o += 4; break;
      case '"': std::memcpy(o, "&quot;", 6); o += 6; break;
      case '_':
        if (kMode == Mode::Text && starts_code(s, i)) o = put_code(o, '_');
        else *o++ = '_';
        break;
      case 0xEF:
        if (is_nonchar(s, i)) {
          o = put_code(o, 0xFFFE | (static_cast<unsigned char>(base[i + 2]) & 1));
          used = 3;
        } else {
          *o++ = static_cast<char>(c);
        }
        break;
      case '\t':
      case '\n':
        if (quoted(kMode)) {
          std::memcpy(o, c == '\t' ? "&#9;" : "&#10;", c == '\t' ? 4 : 5);
          o += c == '\t' ? 4 : 5;
        } else {
          *o++ = static_cast<char>(c);
        }
        break;
      default:  // the other control characters, carriage return included
        o = put_code(o, c);
        break;
    }
    out.advance_to(o);
    i += used;
  }
}

// The last n - i bytes of s (fewer than eight) as one word, the rest filled with a byte that
// needs nothing: read from the string's end when it has eight bytes, otherwise as two
// overlapping halves or byte by byte.
inline uint64_t tail_word(std::string_view s, size_t i) noexcept {
  constexpr uint64_t kFill = kOnes * 'a';
  const size_t n = s.size(), left = n - i;
  uint64_t w;
  if (n >= 8) {
    std::memcpy(&w, s.data() + n - 8, 8);
    const uint64_t ours = ~uint64_t{0} << (8 * (8 - left));  // the bytes from i on
    return (w & ours) | (kFill & ~ours);
  }
  if (left >= 4) {
    uint32_t lo, hi;
    std::memcpy(&lo, s.data() + i, 4);
    std::memcpy(&hi, s.data() + n - 4, 4);
    return lo | (uint64_t{hi} << (8 * (left - 4))) | (kFill & (~uint64_t{0} << (8 * left)));
  }
  w = kFill;
  for (size_t k = 0; k < left; ++k) {
    w &= ~(uint64_t{0xFF} << (8 * k));
    w |= uint64_t{static_cast<unsigned char>(s[i + k])} << (8 * k);
  }
  return w;
}

#ifdef __SSE2__
// Bytes of x that need a look: control characters, '&', '<', '>', '_' and 0xEF.
inline int needy_bytes(__m128i x) noexcept {
  const __m128i ctrl = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);
  __m128i m = _mm_or_si128(ctrl, _mm_cmpeq_epi8(x, _mm_set1_epi8('&')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8('<')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8('>')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8('_')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0xEF))));
  return _mm_movemask_epi8(m);
}

// True when no byte of s needs a look, the case of nearly every text: sixteen bytes at a
// time, a short text as overlapping halves filled out with a byte that needs nothing.
inline bool all_plain(std::string_view s) noexcept {
  const char* p = s.data();
  const size_t n = s.size();
  if (n >= 16) {
    for (size_t i = 0; i + 16 <= n; i += 16) {
      if (needy_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)))) return false;
    }
    return !needy_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)));
  }
  int64_t lo, hi;
  if (n >= 8) {
    std::memcpy(&lo, p, 8);
    std::memcpy(&hi, p + n - 8, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    lo = static_cast<int64_t>(a | (uint64_t{b} << 32));
    hi = static_cast<int64_t>(kOnes * 'a');
  } else {
    if (n == 0) return true;
    return !may_need(tail_word(s, 0));
  }
  return !needy_bytes(_mm_set_epi64x(hi, lo));
}
#endif

}  // namespace

unsigned text_needs(std::string_view s) noexcept {
  unsigned needs = kPlain;
  const size_t n = s.size();
  if (n && (is_space(s.front()) || is_space(s.back()))) needs |= kPreserve;
#ifdef __SSE2__
  if (all_plain(s)) return needs;
#endif
  size_t i = 0;
  while (i < n) {
    while (n - i >= 8) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (may_need(w)) break;
      i += 8;
    }
    if (i == n) break;
    // Fewer than eight bytes left, the usual end of a short text: one word tells whether any
    // of them needs a look.
    if (n - i < 8 && !may_need(tail_word(s, i))) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '&' || c == '<' || c == '>') needs |= kEntities;
    else if (c < 0x20) {
      if (c != '\t' && c != '\n') needs |= kCodes;
    } else if (c == '_') {
      if (starts_code(s, i)) needs |= kCodes;
    } else if (c == 0xEF) {
      if (is_nonchar(s, i)) needs |= kCodes;
    }
    ++i;
  }
  return needs;
}

void put_text(Buffer& out, std::string_view s) noexcept { put_escaped<Mode::Text>(out, s); }

void put_text(Buffer& out, std::string_view s, unsigned needs) noexcept {
  if (needs & (kEntities | kCodes)) put_escaped<Mode::Text>(out, s);
  else out.put(s);
}

void put_name(Buffer& out, std::string_view s) noexcept { put_escaped<Mode::Name>(out, s); }

void put_formula(Buffer& out, std::string_view s) noexcept { put_escaped<Mode::Formula>(out, s); }

}  // namespace tbx::xlsx
