/*
 * Rewrites a shared formula, written for one anchor cell, as the formula for another cell by
 * shifting its relative references. init() splits the formula once into tokens (operands,
 * functions, brackets, operators, white space) and marks the operands that are taken as
 * references. translate() replays those tokens, moving each reference by the row and column
 * distance between the target cell and the anchor. Text not starting with '=' is kept whole as a
 * literal. column_number() and read_coordinate() read A1-style cell addresses.
 */
#include "xlsx/formula_translate.hpp"

#include <cstring>

#include "xlsx/cell_values.hpp"

namespace tbx::xlsx {
namespace {

// Type gives a token's role and Sub marks opening and closing brackets; after init() only the text
// and the reference flag are kept.
enum Type : uint8_t { Operand, Func, Array, Paren, Sep, OpPre, OpIn, OpPost, WSpace };
enum Sub : uint8_t { None, Open, Close };

struct Tok {
  std::string value;
  Type type;
  Sub sub;
  bool reference;
};

// The c != 0 test is needed because strchr finds the terminating NUL when asked for '\0'.
bool in(char c, const char* set) noexcept { return c != 0 && std::strchr(set, c) != nullptr; }

Tok operand(std::string v) {
  // Numbers are flagged too; move_range() finds no column letters in them and copies them
  // unchanged.
  const bool reference = !(v.starts_with('"') || v.starts_with('#') || v == "TRUE" || v == "FALSE");
  return {std::move(v), Operand, None, reference};
}

// Bijective base 26, where 1 is A and 26 is Z: for 28, (28-1)%26 = 1 gives 'B', then (27)/26 = 1
// gives 'A', so the result is "AB". Four bytes are enough because callers keep n at or below 18278
// ("ZZZ").
void column_letters(int64_t n, std::string& out) {
  char buf[4];
  int k = 0;
  while (n > 0) {
    const int64_t r = (n - 1) % 26;
    buf[k++] = static_cast<char>('A' + r);
    n = (n - 1) / 26;
  }
  while (k > 0) out.push_back(buf[--k]);
}

bool is_alpha(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// \$?[A-Za-z]{1,3} at s[i..], returning its end, or npos.
size_t match_col(std::string_view s, size_t i) noexcept {
  // Stops after three letters, so "ABCD" ends at 3; callers compare the end against ':' or the row
  // start.
  if (i < s.size() && s[i] == '$') ++i;
  size_t j = i;
  while (j < s.size() && j - i < 3 && is_alpha(s[j])) ++j;
  return j > i ? j : std::string_view::npos;
}

// \$?[1-9][0-9]{0,6} at s[i..], returning its end, or npos.
size_t match_row(std::string_view s, size_t i) noexcept {
  if (i < s.size() && s[i] == '$') ++i;
  // A row cannot start with '0' and has at most seven digits.
  if (i >= s.size() || s[i] < '1' || s[i] > '9') return std::string_view::npos;
  size_t j = i + 1;
  while (j < s.size() && j - i < 7 && is_digit(s[j])) ++j;
  return j;
}

// A leading '$' marks an absolute row, which is copied unchanged. "5" moved by -4 gives "1", but
// moved by -5 it reaches 0 and fails.
bool move_row(std::string_view r, int64_t delta, std::string& out) {
  if (r.front() == '$') {
    out.append(r);
    return true;
  }
  int64_t v = 0;
  for (char c : r) v = v * 10 + (c - '0');
  v += delta;
  if (v <= 0) return false;
  out += std::to_string(v);
  return true;
}

// "Z" moved by +1 gives 27, written "AA". The limit is 18278 = 26 + 26² + 26³, the last
// three-letter column.
bool move_col(std::string_view c, int64_t delta, std::string& out) {
  if (c.front() == '$') {
    out.append(c);
    return true;
  }
  const int64_t v = column_number(c) + delta;
  if (v < 1 || v > 18278) return false;
  column_letters(v, out);
  return true;
}

// The sheet prefix, up to the last '!', is copied verbatim and only the part after it is moved.
bool move_range(std::string_view s, int64_t rd, int64_t cd, std::string& out) {
  std::string_view ws;
  const size_t bang = s.rfind('!');
  if (bang != std::string_view::npos) {
    ws = s.substr(0, bang + 1);
    s = s.substr(bang + 1);
  }
  const size_t colon = s.find(':');
  if (colon != std::string_view::npos) {
    // Whole rows "3:4", whole columns "A:BC".
    size_t e1 = match_row(s, 0);
    // Whole rows are tried before whole columns. "A1:B2" matches neither form, because match_col
    // ends at 1 rather than at the colon at 2.
    if (e1 == colon) {
      const size_t e2 = match_row(s, colon + 1);
      if (e2 == s.size()) {
        out.append(ws);
        // The comma expression writes ':' between the two moves; && stops at the first end that
        // leaves the sheet.
        return move_row(s.substr(0, colon), rd, out) && (out.push_back(':'), true) &&
               move_row(s.substr(colon + 1), rd, out);
      }
    }
    e1 = match_col(s, 0);
    if (e1 == colon) {
      const size_t e2 = match_col(s, colon + 1);
      if (e2 == s.size()) {
        out.append(ws);
        return move_col(s.substr(0, colon), cd, out) && (out.push_back(':'), true) &&
               move_col(s.substr(colon + 1), cd, out);
      }
    }
    // Other ranges ("A1:B2", "A1:B2:C3") move each piece between colons on its own, as a cell or a
    // name.
    out.append(ws);
    size_t from = 0;
    for (;;) {
      const size_t next = s.find(':', from);
      const std::string_view piece = s.substr(from, next == std::string_view::npos ? std::string_view::npos : next - from);
      if (!move_range(piece, rd, cd, out)) return false;
      if (next == std::string_view::npos) return true;
      out.push_back(':');
      from = next + 1;
    }
  }
  // A single cell is letters followed by a row that runs to the end: for "A1" the column ends at 1
  // and the row at 2.
  const size_t ce = match_col(s, 0);
  if (ce != std::string_view::npos && match_row(s, ce) == s.size()) {
    out.append(ws);
    return move_col(s.substr(0, ce), cd, out) && move_row(s.substr(ce), rd, out);
  }
  out.append(s);  // a name: kept, without what stood before its '!'
  return true;
}

constexpr const char* kErrorCodes[] = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A", "#GETTING_DATA"};

// "[1-9](\.[0-9]+)?[Ee]" exactly.
bool scientific_prefix(std::string_view t) noexcept {
  // Accepts "2E" and "1.25e", but not "1.e", which has no digit after the point.
  if (t.size() < 2 || t[0] < '1' || t[0] > '9') return false;
  if (t.back() != 'E' && t.back() != 'e') return false;
  if (t.size() == 2) return true;
  if (t[1] != '.' || t.size() < 4) return false;
  for (size_t i = 2; i + 1 < t.size(); ++i)
    if (!is_digit(t[i])) return false;
  return true;
}

}  // namespace

// Letters are case-insensitive: "a" gives 1, "AB" gives 28, "ZZZ" gives 18278. Empty input, more
// than three characters, or a non-letter gives 0.
int64_t column_number(std::string_view letters) noexcept {
  if (letters.empty() || letters.size() > 3) return 0;
  int64_t v = 0;
  for (char c : letters) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c < 'A' || c > 'Z') return 0;
    v = v * 26 + (c - 'A' + 1);
  }
  return v;
}

bool read_coordinate(std::string_view ref, int64_t& row, int64_t& col) noexcept {
  if (ref.empty()) return false;
  size_t i = 0;
  while (i < ref.size() && !is_digit(ref[i])) ++i;
  // Without this, a text with no digit would leave nothing for the row.
  if (i == ref.size()) i = ref.size() - 1;  // no digit: the last character stands for the row
  col = column_number(ref.substr(0, i));
  if (col == 0) return false;
  const std::string_view digits = ref.substr(i);
  // Fast path: plain digits.
  int64_t v = 0;
  // Up to 12 plain ASCII digits are read directly. Anything else goes through int_text(), which
  // takes white space, a sign, underscores and Unicode digits ("1_000" gives 1000) and rejects a
  // canonical form longer than 12 characters.
  bool plain = digits.size() <= 12;
  for (char c : digits) {
    if (!plain || !is_digit(c)) {
      plain = false;
      break;
    }
    v = v * 10 + (c - '0');
  }
  if (plain) {
    row = v;
    return true;
  }
  std::string canonical;
  if (!int_text(digits, canonical) || canonical.size() > 12) return false;
  row = std::stoll(canonical);
  return true;
}

// tokens_ is cleared before parsing, so after a failed init() translate() writes an empty result.
bool FormulaTranslator::init(std::string_view f, int64_t row, int64_t col, std::string& error) {
  row_ = row;
  col_ = col;
  tokens_.clear();
  literal_ = false;
  std::vector<Tok> items;
  std::vector<Tok> stack;
  std::string token;
  auto fail = [&](const char* why) {
    error = std::string("cannot read the shared formula: ") + why;
    return false;
  };
  auto save = [&] {
    if (!token.empty()) {
      items.push_back(operand(std::move(token)));
      token.clear();
    }
  };
  // An empty formula leaves no tokens, so translate() returns "".
  if (f.empty() || f[0] != '=') {
    // A literal: kept whole.
    tokens_.push_back({std::string(f), false});
    literal_ = !f.empty();
    if (f.empty()) tokens_.clear();
    return true;
  }
  size_t off = 1;
  const size_t n = f.size();
  while (off < n) {
    const char c = f[off];
    // Keeps the exponent sign in "1.5E-3", so the number stays one operand instead of becoming a
    // minus operator.
    if ((c == '+' || c == '-') && !token.empty() && scientific_prefix(token)) {
      token.push_back(c);
      ++off;
      continue;
    }
    if (in(c, ",;}) +-*/^&=><%")) save();
    // A doubled quote stands for one quote. Double-quoted text becomes its own non-reference
    // operand. Single-quoted sheet names join the pending token, so 'My Sheet'!A1 stays one
    // reference; they are allowed only at a token's start or after ':'.
    if (c == '"' || c == '\'') {
      if (!token.empty() && token.back() != ':') return fail("unexpected character");
      size_t j = off + 1;
      for (;;) {
        const size_t q = f.find(c, j);
        if (q == std::string_view::npos) return fail("unterminated string");
        if (q + 1 < n && f[q + 1] == c) {
          j = q + 2;
          continue;
        }
        j = q + 1;
        break;
      }
      std::string m(f.substr(off, j - off));
      if (c == '"') items.push_back(operand(std::move(m)));
      else token += m;
      off = j;
    } else if (c == '[') {
      int depth = 0;
      size_t j = off;
      for (; j < n; ++j) {
        if (f[j] == '[') ++depth;
        else if (f[j] == ']' && --depth == 0) break;
      }
      if (j >= n) return fail("unmatched '['");
      token.append(f.substr(off, j + 1 - off));
      off = j + 1;
    } else if (c == '#') {
      // An error code may follow a sheet prefix ("Sheet1!#REF!") and is then stored together with
      // it.
      if (!token.empty() && token.back() != '!') return fail("unexpected character");
      bool found = false;
      for (const char* err : kErrorCodes) {
        const size_t len = std::strlen(err);
        if (f.compare(off, len, err) == 0) {
          items.push_back(operand(token + err));
          token.clear();
          off += len;
          found = true;
          break;
        }
      }
      if (!found) return fail("invalid error code");
    } else if (c == ' ' || c == '\n') {
      // A run of blanks and newlines is stored as its first character only, so "A1   +B1" comes
      // out as "A1 +B1".
      items.push_back({std::string(1, c), WSpace, None, false});
      while (off < n && (f[off] == ' ' || f[off] == '\n')) ++off;
    } else if (in(c, "+-*/^&=><%")) {
      if (off + 1 < n && (f.compare(off, 2, ">=") == 0 || f.compare(off, 2, "<=") == 0 || f.compare(off, 2, "<>") == 0)) {
        items.push_back({std::string(f.substr(off, 2)), OpIn, None, false});
        off += 2;
        continue;
      }
      Type t;
      // '+' and '-' are infix only after an operand, a closing bracket or a postfix '%', skipping
      // white space. "=-A1" is prefix; "=A1 -B1" is infix.
      if (c == '%') t = OpPost;
      else if (in(c, "*/^&=><")) t = OpIn;
      else if (items.empty()) t = OpPre;
      else {
        const Tok* prev = nullptr;
        for (size_t k = items.size(); k-- > 0;)
          if (items[k].type != WSpace) {
            prev = &items[k];
            break;
          }
        const bool infix = prev && (prev->sub == Close || prev->type == OpPost || prev->type == Operand);
        t = infix ? OpIn : OpPre;
      }
      items.push_back({std::string(1, c), t, None, false});
      ++off;
    } else if (c == '{' || c == '(') {
      Tok t;
      if (c == '{') {
        if (!token.empty()) return fail("unexpected character");
        t = {"{", Array, Open, false};
      } else if (!token.empty()) {
        t = {token + "(", Func, Open, false};
        token.clear();
      } else {
        t = {"(", Paren, Open, false};
      }
      items.push_back(t);
      stack.push_back(t);
      ++off;
    } else if (c == ')' || c == '}') {
      if (stack.empty()) return fail("unmatched closing bracket");
      const Tok open = stack.back();
      stack.pop_back();
      const char closer = open.type == Array ? '}' : ')';
      if (closer != c) return fail("mismatched brackets");
      items.push_back({std::string(1, closer), open.type, Close, false});
      ++off;
    } else if (c == ';' || c == ',') {
      Type t = Sep;
      // A comma at top level or directly inside plain parentheses is the union operator. Inside a
      // function or an array it separates arguments or items.
      if (c == ',' && (stack.empty() || stack.back().type == Paren)) t = OpIn;
      items.push_back({std::string(1, c), t, None, false});
      ++off;
    } else {
      token.push_back(c);
      ++off;
    }
  }
  save();
  tokens_.reserve(items.size());
  for (Tok& t : items) tokens_.push_back({std::move(t.value), t.reference});
  return true;
}

bool FormulaTranslator::translate(int64_t row, int64_t col, std::string& out, std::string& error) const {
  out.clear();
  if (tokens_.empty()) return true;
  if (literal_) {
    out = tokens_[0].value;
    return true;
  }
  // With the anchor at B2 and the formula =A1, translating to D5 gives rd = 3 and cd = 2, so A1
  // becomes C4.
  const int64_t rd = row - row_, cd = col - col_;
  out.push_back('=');
  for (const Token& t : tokens_) {
    if (!t.reference) {
      out += t.value;
      continue;
    }
    // On failure, out keeps whatever was written before the bad reference.
    if (!move_range(t.value, rd, cd, out)) {
      error = "a shared formula moves a reference outside the sheet";
      return false;
    }
  }
  return true;
}

}  // namespace tbx::xlsx
