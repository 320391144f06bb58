/*
 * Pulls tokens from an XML part held as one view. next() skips comments, processing instructions
 * and white space outside the root, and joins runs of character data and CDATA into one Text
 * token. Tags go to start_tag and end_tag, which keep a stack of open qualified names and
 * namespace bindings tagged with the depth that declared them. scan_attrs keeps attributes raw,
 * and attr() decodes one on request. plain_cell, plain_end and plain_start are fast paths for
 * sheet data that consume input only when it has a narrow plain form; otherwise next() reads it.
 * The first error is kept, and every later next() returns Done.
 */
#include "xlsx/xml_scan.hpp"

#include "utils/unicode.hpp"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tbx::xlsx {
namespace {

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool name_end(char c) noexcept { return is_space(c) || c == '/' || c == '>' || c == '='; }

// URIs are compared exactly; any other URI maps to Other, so elements in it never match the
// namespaces the reader looks for.
Ns ns_of(std::string_view uri) noexcept {
  if (uri == "http://schemas.openxmlformats.org/spreadsheetml/2006/main") return Ns::Main;
  if (uri == "http://schemas.openxmlformats.org/officeDocument/2006/relationships") return Ns::Rel;
  if (uri == "http://schemas.openxmlformats.org/package/2006/relationships") return Ns::PkgRel;
  if (uri == "http://schemas.openxmlformats.org/package/2006/content-types") return Ns::ContentTypes;
  return Ns::Other;
}

// A code point XML allows in a document.
bool xml_char(uint32_t cp) noexcept {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Appends CDATA or other text with only line ends to normalise.
void append_lines(std::string_view raw, std::string& out) {
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    // A lone \r and a \r\n pair each become one \n: "a\r\nb\rc" becomes "a\nb\nc".
    if (c == '\r') {
      out.push_back('\n');
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      out.push_back(c);
    }
  }
}

}  // namespace

// Blocks are copied into words with memcpy, so the source needs no alignment; decoding one
// sequence starts only at a byte with its high bit set.
bool valid_utf8(std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* e = p + s.size();
  while (p < e) {
    if (e - p >= 32) {  // ASCII runs, four words at a time
      uint64_t w[4];
      std::memcpy(w, p, 32);
      if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) == 0) {
        p += 32;
        continue;
      }
    }
    if (e - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if ((w & 0x8080808080808080ULL) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int len;
    uint32_t cp;
    // C0 and C1 could only begin overlong two-byte forms, and F5..FF code points past U+10FFFF, so
    // these lead bytes fail here.
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    else return false;
    if (e - p < len) return false;
    for (int k = 1; k < len; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[k] & 0x3F);
    }
    // Three-byte forms below U+0800 are overlong, and those in D800..DFFF are surrogates;
    // four-byte forms must land in U+10000..U+10FFFF. E.g. E0 80 80 decodes to 0 and fails.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    p += len;
  }
  return true;
}

XmlScanner::XmlScanner(std::string_view src, std::string_view what, bool validated) : src_(src), what_(what) {
  // A UTF-8 byte order mark is stepped over, so error offsets still count from the start of the
  // buffer.
  if (src_.size() >= 3 && std::memcmp(src_.data(), "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
  // Failing here sets the token to Done, so the first next() returns Done with error() set.
  if (!validated && !valid_utf8(src_)) fail("not valid UTF-8");
}

bool XmlScanner::fail(std::string why) {
  // Only the first error is kept; later calls only set the token to Done again.
  if (error_.empty()) error_ = "malformed XML in " + what_ + " at byte " + std::to_string(pos_) + ": " + why;
  tok_ = Done;
  return false;
}

// Bindings are searched from the newest, so an inner declaration hides an outer one for the same
// prefix. An unprefixed element takes the innermost default binding (empty prefix); an unprefixed
// attribute never does. The "xml" prefix needs no binding.
bool XmlScanner::resolve(std::string_view qname, bool element, XmlName& out) noexcept {
  const size_t colon = qname.find(':');
  std::string_view prefix, local = qname;
  if (colon != std::string_view::npos) {
    prefix = qname.substr(0, colon);
    local = qname.substr(colon + 1);
    // Names such as ":a" or "a:" are refused.
    if (prefix.empty() || local.empty()) return false;
    if (prefix == "xml") {
      out = {Ns::Other, local};
      return true;
    }
  } else if (!element) {
    out = {Ns::None, local};
    return true;
  }
  for (size_t i = bindings_.size(); i-- > 0;) {
    if (bindings_[i].prefix == prefix) {
      out = {bindings_[i].ns, local};
      return true;
    }
  }
  // An unprefixed element with no default namespace in scope gets Ns::None.
  if (!prefix.empty()) return false;  // an unbound prefix
  out = {Ns::None, local};
  return true;
}

bool XmlScanner::decode(std::string_view raw, bool attribute, std::string& out) {
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '&') {
      const size_t semi = raw.find(';', i + 1);
      // At most 11 characters may stand between '&' and ';', which also bounds the digits of a
      // character reference.
      if (semi == std::string_view::npos || semi - i > 12) return fail("bad entity reference");
      const std::string_view ent = raw.substr(i + 1, semi - i - 1);
      if (ent == "lt") out.push_back('<');
      else if (ent == "gt") out.push_back('>');
      else if (ent == "amp") out.push_back('&');
      else if (ent == "quot") out.push_back('"');
      else if (ent == "apos") out.push_back('\'');
      else if (ent.size() >= 2 && ent[0] == '#') {
        uint32_t cp = 0;
        // Only a lower-case 'x' marks hex. For "&#x41;" the digits start at index 2: cp = 4*16 + 1
        // = 65 ('A'). For "&#65;" they start at index 1.
        const bool hex = ent[1] == 'x';
        const size_t from = hex ? 2 : 1;
        if (from >= ent.size()) return fail("bad character reference");
        for (size_t k = from; k < ent.size(); ++k) {
          const char d = ent[k];
          int v;
          if (d >= '0' && d <= '9') v = d - '0';
          else if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
          else if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
          else return fail("bad character reference");
          cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(v);
          // Checking after every digit keeps cp from overflowing on a long run of digits.
          if (cp > 0x10FFFF) return fail("bad character reference");
        }
        if (!xml_char(cp)) return fail("character reference to a character XML does not allow");
        unicode::append_utf8(out, cp);
      } else {
        return fail("undefined entity");
      }
      i = semi;
    } else if (c == '\r') {
      // In an attribute, a \r\n pair or a lone \r becomes one space; in text it becomes one \n.
      out.push_back(attribute ? ' ' : '\n');
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else if (attribute && (c == '\n' || c == '\t')) {
      out.push_back(' ');
    } else if (c == '<') {
      return fail("'<' in an attribute value");
    } else {
      out.push_back(c);
    }
  }
  return true;
}

// Records raw name and value views up to '>' or "/>" and leaves pos_ just past the tag. "/>" sets
// pending_end_, so the next call to next() reports the End without reading input.
bool XmlScanner::scan_attrs() {
  attrs_.clear();
  const size_t n = src_.size();
  for (;;) {
    while (pos_ < n && is_space(src_[pos_])) ++pos_;
    if (pos_ >= n) return fail("truncated start tag");
    const char c = src_[pos_];
    if (c == '>') {
      ++pos_;
      return true;
    }
    if (c == '/') {
      if (pos_ + 1 >= n || src_[pos_ + 1] != '>') return fail("bad start tag");
      pos_ += 2;
      pending_end_ = true;
      return true;
    }
    const size_t a = pos_;
    while (pos_ < n && !name_end(src_[pos_])) ++pos_;
    const std::string_view qname = src_.substr(a, pos_ - a);
    if (qname.empty()) return fail("bad attribute");
    while (pos_ < n && is_space(src_[pos_])) ++pos_;
    if (pos_ >= n || src_[pos_] != '=') return fail("attribute without a value");
    ++pos_;
    while (pos_ < n && is_space(src_[pos_])) ++pos_;
    if (pos_ >= n || (src_[pos_] != '"' && src_[pos_] != '\'')) return fail("unquoted attribute value");
    const char q = src_[pos_++];
    // The value runs to the next byte equal to its opening quote, so the other kind of quote may
    // appear inside it.
    const void* end = std::memchr(src_.data() + pos_, q, n - pos_);
    if (!end) return fail("truncated attribute value");
    const size_t e = static_cast<size_t>(static_cast<const char*>(end) - src_.data());
    attrs_.push_back({qname, src_.substr(pos_, e - pos_)});
    pos_ = e + 1;
    // Only white space, '>' or '/' may follow a value, so a="1"b="2" fails.
    if (pos_ < n && !is_space(src_[pos_]) && src_[pos_] != '>' && src_[pos_] != '/')
      return fail("no white space between attributes");
  }
}

bool XmlScanner::start_tag() {
  // pos_ is at '<'.
  const size_t n = src_.size();
  tag_start_ = pos_;
  const size_t a = ++pos_;
  while (pos_ < n && !name_end(src_[pos_])) ++pos_;
  const std::string_view qname = src_.substr(a, pos_ - a);
  if (qname.empty()) return fail("bad start tag");
  // A second element at the top level fails.
  if (depth_ == 0 && root_seen_) return fail("content after the root element");
  if (!scan_attrs()) return false;
  // depth_ is raised before bindings are recorded, so each binding carries the depth of the
  // element that declares it and is dropped when that element ends.
  ++depth_;
  root_seen_ = true;
  for (const Attr& at : attrs_) {
    if (at.qname.size() >= 5 && at.qname.substr(0, 5) == "xmlns" &&
        (at.qname.size() == 5 || at.qname[5] == ':')) {
      std::string uri;
      if (!decode(at.raw, true, uri)) return false;
      // "xmlns" gives the default binding with an empty prefix; "xmlns:x" gives prefix x.
      bindings_.push_back({at.qname.size() == 5 ? std::string_view() : at.qname.substr(6), ns_of(uri), depth_});
    }
  }
  // The element's name is resolved after its own declarations, so <x:a xmlns:x="..."> finds x.
  if (!resolve(qname, true, name_)) return fail("unbound namespace prefix");
  // open_ holds views into src_, so the source bytes must stay in place while the scanner reads.
  open_.push_back(qname);
  if (depth_ > 256) return fail("elements nested too deeply");
  tok_ = Start;
  return true;
}

bool XmlScanner::end_tag() {
  // pos_ is at "</".
  const size_t n = src_.size();
  const size_t a = pos_ += 2;
  while (pos_ < n && !name_end(src_[pos_])) ++pos_;
  const std::string_view qname = src_.substr(a, pos_ - a);
  while (pos_ < n && is_space(src_[pos_])) ++pos_;
  if (pos_ >= n || src_[pos_] != '>') return fail("bad end tag");
  ++pos_;
  // The raw qualified names must match, so </y:a> does not close <x:a> even when x and y name the
  // same namespace.
  if (open_.empty() || open_.back() != qname) return fail("mismatched end tag");
  // Resolved before the element's bindings are popped, so the prefixes it declared still apply to
  // its own end tag.
  if (!resolve(qname, true, name_)) return fail("unbound namespace prefix");
  open_.pop_back();
  while (!bindings_.empty() && bindings_.back().depth == depth_) bindings_.pop_back();
  --depth_;
  tok_ = End;
  return true;
}

XmlScanner::Tok XmlScanner::next() {
  if (!error_.empty()) return Done;
  // The End of a self-closing tag reported as Start comes from here, with the same cleanup that
  // end_tag does.
  if (pending_end_) {
    pending_end_ = false;
    open_.pop_back();
    while (!bindings_.empty() && bindings_.back().depth == depth_) bindings_.pop_back();
    --depth_;
    return tok_ = End;
  }
  const size_t n = src_.size();
  int pieces = 0;  // character data gathered for a Text token
  text_plain_ = true;
  // The first plain piece is kept as a view with no copy. Once a second piece, or one that needs
  // decoding, arrives, the text so far is copied into text_buf_ and the rest is decoded after it.
  // E.g. "ab<!--x-->cd" is two plain pieces joined as "abcd"; "a &amp; b" is decoded to "a & b".
  auto add_piece = [&](std::string_view raw, bool cdata) -> bool {
    const bool plain = !cdata && std::memchr(raw.data(), '&', raw.size()) == nullptr &&
                       std::memchr(raw.data(), '\r', raw.size()) == nullptr;
    if (pieces == 0 && plain) {
      text_raw_ = raw;
      ++pieces;
      return true;
    }
    if (pieces == 1 && text_plain_) {
      text_buf_.assign(text_raw_);
    } else if (pieces == 0) {
      text_buf_.clear();
    }
    text_plain_ = false;
    ++pieces;
    if (cdata) {
      append_lines(raw, text_buf_);
      return true;
    }
    return decode(raw, false, text_buf_);
  };
  for (;;) {
    if (pos_ >= n) {
      // At the end of input, text already gathered is still returned; the next call then fails as
      // truncated.
      if (pieces && depth_ > 0) return tok_ = Text;
      if (depth_ > 0) return fail("truncated document"), Done;
      if (!root_seen_) return fail("no root element"), Done;
      return tok_ = Done;
    }
    if (src_[pos_] != '<') {
      const void* lt = std::memchr(src_.data() + pos_, '<', n - pos_);
      const size_t e = lt ? static_cast<size_t>(static_cast<const char*>(lt) - src_.data()) : n;
      const std::string_view raw = src_.substr(pos_, e - pos_);
      pos_ = e;
      // Outside the root, only white space may appear, and it is dropped.
      if (depth_ == 0) {
        for (char c : raw)
          if (!is_space(c)) return fail("text outside the root element"), Done;
        continue;
      }
      if (!add_piece(raw, false)) return Done;
      continue;
    }
    if (pos_ + 1 >= n) return fail("truncated document"), Done;
    const char c = src_[pos_ + 1];
    if (c == '!') {
      // A comment is skipped without ending the current text, so text on both sides of it makes
      // one Text token.
      if (src_.compare(pos_, 4, "<!--") == 0) {
        const size_t e = src_.find("-->", pos_ + 4);
        if (e == std::string_view::npos) return fail("truncated comment"), Done;
        pos_ = e + 3;
        continue;
      }
      if (src_.compare(pos_, 9, "<![CDATA[") == 0) {
        const size_t e = src_.find("]]>", pos_ + 9);
        if (e == std::string_view::npos) return fail("truncated CDATA section"), Done;
        if (depth_ == 0) return fail("CDATA outside the root element"), Done;
        const std::string_view raw = src_.substr(pos_ + 9, e - pos_ - 9);
        pos_ = e + 3;
        if (!add_piece(raw, true)) return Done;
        continue;
      }
      // With every DOCTYPE refused, no entity can be defined, which is why decode knows only the
      // predefined five.
      if (src_.compare(pos_, 9, "<!DOCTYPE") == 0) return fail("document type declarations are not allowed"), Done;
      return fail("bad markup"), Done;
    }
    if (c == '?') {
      const size_t e = src_.find("?>", pos_ + 2);
      if (e == std::string_view::npos) return fail("truncated processing instruction"), Done;
      const std::string_view pi = src_.substr(pos_ + 2, e - pos_ - 2);
      // Only a processing instruction whose target is exactly "xml" followed by white space is
      // checked as the declaration; any other is skipped unread.
      if (pi.size() >= 4 && pi.substr(0, 3) == "xml" && is_space(pi[3])) {
        // The declaration: only UTF-8 is read.
        const size_t enc = pi.find("encoding");
        if (enc != std::string_view::npos) {
          size_t q = pi.find_first_of("\"'", enc);
          if (q != std::string_view::npos) {
            const size_t qe = pi.find(pi[q], q + 1);
            std::string name(pi.substr(q + 1, qe == std::string_view::npos ? 0 : qe - q - 1));
            for (char& ch : name) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
            if (name != "utf-8" && name != "utf8") return fail("encoding '" + name.substr(0, 40) + "' is not supported"), Done;
          }
        }
      }
      pos_ = e + 2;
      continue;
    }
    // Text gathered so far is returned first; pos_ still stands at '<', so the tag is read on the
    // next call.
    if (pieces) return tok_ = Text;
    if (c == '/') return end_tag() ? End : Done;
    return start_tag() ? Start : Done;
  }
}

// A view of text_buf_ is overwritten by the next Text token that needs decoding, so a caller that
// keeps it must copy it before calling next().
std::string_view XmlScanner::text() { return text_plain_ ? text_raw_ : std::string_view(text_buf_); }

// Names are resolved on every call; an attribute with an unbound prefix is passed over, not
// reported as an error.
bool XmlScanner::attr(Ns ns, std::string_view local, std::string& out) {
  for (const Attr& a : attrs_) {
    XmlName nm;
    if (!resolve(a.qname, false, nm)) continue;
    if (nm.ns == ns && nm.local == local) {
      out.clear();
      return decode(a.raw, true, out);
    }
  }
  return false;
}

// The raw qualified name is compared, so only an unprefixed attribute matches. A '&', tab or line
// end would be changed by decoding, so such a value must come from attr().
bool XmlScanner::attr_raw(std::string_view local, std::string_view& out) const noexcept {
  for (const Attr& a : attrs_) {
    if (a.qname == local) {
      for (char c : a.raw)
        if (c == '&' || c == '\t' || c == '\n' || c == '\r') return false;
      out = a.raw;
      return true;
    }
  }
  return false;
}

namespace {

// Byte classes of the one-step cell reading: one table load per byte instead of a chain of
// comparisons.
enum : uint8_t { kSpace = 1, kNameEnd = 2, kValueStop = 4, kTextStop = 8 };

// kSpace matches is_space() and kNameEnd matches name_end(). kValueStop holds the bytes that end a
// quick attribute value or that it cannot take as written; kTextStop holds those that end or spoil
// plain text.
constexpr std::array<uint8_t, 256> byte_classes() {
  std::array<uint8_t, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\r'}) t[c] |= kSpace | kNameEnd;
  for (unsigned char c : {'/', '>', '='}) t[c] |= kNameEnd;
  for (unsigned char c : {'"', '\'', '&', '<', '\t', '\n', '\r'}) t[c] |= kValueStop;
  for (unsigned char c : {'<', '&', '\r'}) t[c] |= kTextStop;
  return t;
}
constexpr std::array<uint8_t, 256> kByteClass = byte_classes();

inline bool in_class(char c, uint8_t k) noexcept { return kByteClass[static_cast<unsigned char>(c)] & k; }

// The first byte of [a, e) in class `k` (kValueStop or kTextStop), or e. Sixteen bytes at a
// time where the machine has SSE2: values and texts of cells are mostly a few to a few dozen
// bytes, which this reads in one or two steps.
template <uint8_t k>
inline const char* find_stop(const char* a, const char* e) noexcept {
#if defined(__SSE2__)
  // A 16-byte block is compared with every stop byte at once; movemask gives one bit per byte, and
  // the lowest set bit is the first stop. E.g. a '<' at offset 5 sets bit 5, and the result is a +
  // 5.
  while (e - a >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('<')), _mm_cmpeq_epi8(x, _mm_set1_epi8('&')));
    // For values, the two quotes are added, and the test min(x, 0x1F) == x flags every byte up to
    // 0x1F, a wider set than the table; the byte loop below handles only the tail.
    if constexpr (k == kValueStop) {
      hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\''))));
      // Any byte below 0x20 (tab and line ends among them) stops a value: the full reading
      // decides what it means.
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x));
    } else {
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, _mm_set1_epi8('\r')));
    }
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask) return a + __builtin_ctz(mask);
    a += 16;
  }
#endif
  while (a < e && !in_class(*a, k)) ++a;
  return a;
}

}  // namespace

// Works on pointers from pos_ and writes pos_ only at the end, so returning false leaves the
// scanner where it stood. The names c, v, is and t must carry exactly the row's prefix; a
// different prefix bound to the same namespace is left to next().
bool XmlScanner::plain_cell(std::string_view prefix, PlainCell& out) noexcept {
  // With an End pending, pos_ is already past a tag whose End has not been reported.
  if (pending_end_ || !error_.empty()) return false;
  const char* p = src_.data() + pos_;
  const char* const e = src_.data() + src_.size();
  const size_t plen = prefix.size();
  auto skip_space = [&](const char* q) {
    while (q < e && in_class(*q, kSpace)) ++q;
    return q;
  };
  // After "<" or "</": the row's prefix and ':' (when it has one); null when they differ.
  auto prefixed = [&](const char* q) -> const char* {
    if (plen == 0) return q;
    // There must be room for the colon after the prefix: with prefix "x", "<x:c" matches and "<xc"
    // does not.
    if (static_cast<size_t>(e - q) <= plen || std::memcmp(q, prefix.data(), plen) != 0 || q[plen] != ':')
      return nullptr;
    return q + plen + 1;
  };
  // "<" prefix name: what follows the name, or null.
  auto open = [&](const char* q, char name) -> const char* {
    if (q >= e || *q != '<') return nullptr;
    q = prefixed(q + 1);
    if (!q || q >= e || *q != name) return nullptr;
    return q + 1;
  };
  // "</" prefix name ">": what follows, or null.
  auto close = [&](const char* q, char name) -> const char* {
    if (e - q < 2 || q[0] != '<' || q[1] != '/') return nullptr;
    q = prefixed(q + 2);
    if (!q || e - q < 2 || q[0] != name || q[1] != '>') return nullptr;
    return q + 2;
  };
  // The end ('<') of character data that needs no decoding; null if it holds an entity or a
  // carriage return, or does not end.
  auto text_end = [&](const char* a) -> const char* {
    a = find_stop<kTextStop>(a, e);
    return a < e && *a == '<' ? a : nullptr;
  };
  // A name-end byte must follow 'c', so "<col" is not a cell, and "<c=" is refused as well.
  const char* q = open(skip_space(p), 'c');
  if (!q || q >= e || !in_class(*q, kNameEnd) || *q == '=') return false;
  // Only the flags are reset; each view is meaningful only while its flag is set.
  out.has_r = out.has_s = out.has_t = out.has_v = out.has_is = false;
  bool empty = false;
  for (;;) {
    q = skip_space(q);
    if (q >= e) return false;
    if (*q == '>') {
      ++q;
      break;
    }
    if (*q == '/') {
      if (q + 1 >= e || q[1] != '>') return false;
      q += 2;
      empty = true;
      break;
    }
    const char* n = q;
    while (q < e && !in_class(*q, kNameEnd)) ++q;
    const size_t name_len = static_cast<size_t>(q - n);
    // The attribute must be written as name="value" with nothing around '='; any other spelling
    // leaves the cell to the full reading.
    if (e - q < 2 || *q != '=' || (q[1] != '"' && q[1] != '\'')) return false;
    const char quote = q[1];
    q += 2;
    const char* v = q;
    q = find_stop<kValueStop>(q, e);
    // A value holding the other quote, an entity or a line end is left to the full reading.
    if (q >= e || *q != quote) return false;
    const std::string_view value(v, static_cast<size_t>(q - v));
    ++q;
    if (q < e && !in_class(*q, kSpace) && *q != '>' && *q != '/') return false;
    // Single-letter names other than r, s and t, like longer names, are skipped, so <c r="A1"
    // x="1"> still counts as plain.
    if (name_len == 1) {
      const char c = *n;
      bool* has = c == 'r' ? &out.has_r : c == 's' ? &out.has_s : c == 't' ? &out.has_t : nullptr;
      if (has) {
        if (*has) return false;  // a repeated attribute: the full reading reports it
        *has = true;
        (c == 'r' ? out.r : c == 's' ? out.s : out.t) = value;
      }
    } else if (name_len >= 5 && std::memcmp(n, "xmlns", 5) == 0) {
      // A namespace declaration on the cell would change how names resolve, so the tag is left to
      // next().
      return false;
    }
  }
  if (!empty) {
    for (;;) {
      q = skip_space(q);
      if (const char* after = close(q, 'c')) {
        q = after;
        break;
      }
      // A second child after <v> or <is> sends the cell to the full reading.
      if (out.has_v || out.has_is) return false;
      const char* a = open(q, 'v');
      if (a) {
        // <v> must be bare: any attribute on it fails.
        if (a >= e || *a != '>') return false;
        const char* b = text_end(a + 1);
        if (!b) return false;
        const char* after = close(b, 'v');
        if (!after) return false;
        // The view leaves the tags out: for <v>42</v> it is "42".
        out.v = std::string_view(a + 1, static_cast<size_t>(b - a - 1));
        out.has_v = true;
        q = after;
        continue;
      }
      // An inline string of one plain text: <is><t>...</t></is>, the <t> bare or preserving
      // white space (which the text keeps either way).
      a = open(q, 'i');
      if (!a || e - a < 2 || a[0] != 's' || a[1] != '>') return false;
      a = open(skip_space(a + 2), 't');
      if (!a || a >= e) return false;
      if (*a == ' ') {
        constexpr std::string_view kPreserve = " xml:space=\"preserve\"";
        // Only this exact spelling is accepted: one space, then xml:space="preserve" with double
        // quotes.
        if (static_cast<size_t>(e - a) <= kPreserve.size() || std::memcmp(a, kPreserve.data(), kPreserve.size()) != 0)
          return false;
        a += kPreserve.size();
      }
      if (a >= e || *a != '>') return false;
      const char* b = text_end(a + 1);
      if (!b) return false;
      const char* after = close(b, 't');
      if (!after) return false;
      after = skip_space(after);
      if (e - after < 2 || after[0] != '<' || after[1] != '/') return false;
      const char* is_end = prefixed(after + 2);
      if (!is_end || e - is_end < 3 || is_end[0] != 'i' || is_end[1] != 's' || is_end[2] != '>') return false;
      out.is = std::string_view(a + 1, static_cast<size_t>(b - a - 1));
      out.has_is = true;
      q = is_end + 3;
    }
  }
  // The cell is read whole, so no token is produced and depth_ and open_ stay as they were.
  pos_ = static_cast<size_t>(q - src_.data());
  return true;
}

// The bytes after "</" are compared with the qualified name recorded when the element opened, with
// nothing allowed before '>', so "</row >" is left to next(). `name` is stored as given.
bool XmlScanner::plain_end(const XmlName& name) noexcept {
  if (pending_end_ || !error_.empty() || open_.empty() || depth_ == 0) return false;
  const std::string_view qname = open_.back();
  const char* q = src_.data() + pos_;
  const char* const e = src_.data() + src_.size();
  while (q < e && in_class(*q, kSpace)) ++q;
  const size_t need = qname.size() + 3;
  if (static_cast<size_t>(e - q) < need || q[0] != '<' || q[1] != '/' ||
      std::memcmp(q + 2, qname.data(), qname.size()) != 0 || q[need - 1] != '>')
    return false;
  pos_ = static_cast<size_t>(q + need - src_.data());
  name_ = name;
  open_.pop_back();
  while (!bindings_.empty() && bindings_.back().depth == depth_) bindings_.pop_back();
  --depth_;
  tok_ = End;
  return true;
}

bool XmlScanner::plain_start(std::string_view qname, const XmlName& name) {
  if (pending_end_ || !error_.empty() || depth_ == 0) return false;
  const char* q = src_.data() + pos_;
  const char* const e = src_.data() + src_.size();
  while (q < e && in_class(*q, kSpace)) ++q;
  const size_t qn = qname.size();
  // A name-end byte must follow the name, so qname "c" does not match "<col".
  if (static_cast<size_t>(e - q) <= qn + 1 || q[0] != '<' || std::memcmp(q + 1, qname.data(), qn) != 0 ||
      !in_class(q[qn + 1], kNameEnd))
    return false;
  // pos_ is saved so that a tag declaring a namespace can be given back.
  const size_t was = pos_;
  const size_t at = static_cast<size_t>(q - src_.data());
  pos_ = at + 1 + qn;
  // When the attributes are malformed, scan_attrs has already moved pos_ and recorded the error,
  // so the scanner stays failed.
  if (!scan_attrs()) return false;
  for (const Attr& a : attrs_) {
    if (a.qname.size() >= 5 && std::memcmp(a.qname.data(), "xmlns", 5) == 0) {
      // Namespace declarations: left to the full reading.
      pos_ = was;
      // scan_attrs may have set pending_end_ for "/>", so it is cleared along with restoring pos_.
      pending_end_ = false;
      return false;
    }
  }
  // root_seen_ needs no update: depth_ > 0 means the root was already read.
  tag_start_ = at;
  ++depth_;
  name_ = name;
  open_.push_back(src_.substr(at + 1, qn));
  if (depth_ > 256) return fail("elements nested too deeply");
  tok_ = Start;
  return true;
}

// Reverses start_tag and plain_start: drops the pending End of a self-closing tag, the open name,
// the bindings at this depth and the depth itself, then moves back to the tag's '<'.
void XmlScanner::unread_start() noexcept {
  pending_end_ = false;
  open_.pop_back();
  while (!bindings_.empty() && bindings_.back().depth == depth_) bindings_.pop_back();
  --depth_;
  pos_ = tag_start_;
}

// d is the element's depth, and tokens are read until an End brings the depth back to d - 1. For a
// self-closing element, the pending End is the only token left.
void XmlScanner::skip_element() {
  const int d = depth_;
  if (pending_end_) {
    next();
    return;
  }
  for (;;) {
    const Tok t = next();
    if (t == Done) return;
    if (t == End && depth_ == d - 1) return;
  }
}

// Text is taken only at the element's own depth and before any child starts: for <a>x<b>y</b>z</a>
// it appends "x" alone.
void XmlScanner::element_text(std::string& out) {
  const int d = depth_;
  bool before_child = true;
  for (;;) {
    const Tok t = next();
    // On an error it returns with whatever it has appended; failed() tells.
    if (t == Done) return;
    if (t == Text && before_child && depth_ == d) out.append(text());
    else if (t == Start) before_child = false;
    else if (t == End && depth_ == d - 1) return;
  }
}

}  // namespace tbx::xlsx
