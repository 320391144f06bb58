#include "xlsx/sheet_reader.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <unordered_map>

#include <sys/mman.h>

#include "search/pool.hpp"
#include "structs/value.hpp"
#include "utils/allocator.hpp"
#include "xlsx/cell_values.hpp"
#include "xlsx/formula_translate.hpp"
#include "xlsx/shared_strings.hpp"
#include "xlsx/xml_encoding.hpp"
#include "xlsx/xml_scan.hpp"

namespace tbx::xlsx {
namespace {

constexpr int64_t kMaxRow = 4294967295LL;
const XmlName kRowName{Ns::Main, "row"};

// Records handed out from blocks allocated 256 at a time (one trip to the allocator's lock).
class CellMaker {
 public:
  ~CellMaker() {
    for (size_t i = used_; i < n_; ++i) blocks_[i]->release();
  }
  Cell* make(uint32_t row, uint16_t col) noexcept {
    if (used_ == n_) {
      Cell::create_many(kBatch, blocks_);
      n_ = kBatch;
      used_ = 0;
    }
    Cell* c = blocks_[used_++];
    c->move_to(row, col);
    return c;
  }

 private:
  static constexpr size_t kBatch = 256;
  Cell* blocks_[kBatch];
  size_t n_ = 0, used_ = 0;
};

// The (text, data type) that a value of the given kind shows.
struct Shown {
  std::string text;
  std::string_view data_type;  // "s", "n", "b", "d", "e" or the cell's own type code
};

bool within_2_53(const std::string& canonical) noexcept {
  std::string_view d = canonical;
  if (!d.empty() && d.front() == '-') d.remove_prefix(1);
  constexpr std::string_view kLimit = "9007199254740992";
  if (d.size() != kLimit.size()) return d.size() < kLimit.size();
  return d <= kLimit;
}

class SheetParser {
 public:
  SheetParser(std::string_view xml, std::string_view what, const WorkbookContext& ctx, SheetCells& out)
      : xml_(xml, what, true), what_(what), ctx_(ctx), out_(out) {}
  ~SheetParser() {
    if (texts_) texts_->close();  // it lives on with the texts of the records
  }
  SheetParser(const SheetParser&) = delete;
  SheetParser& operator=(const SheetParser&) = delete;

  void run() {
    for (;;) {
      // The next row of a run of rows, read in one step; anything else by the general scanner.
      bool is_row = !row_qname_.empty() && xml_.plain_start(row_qname_, kRowName);
      if (!is_row) {
        row_qname_.clear();  // row() sets it again: only a row's next sibling is read in one step
        const XmlScanner::Tok t = xml_.next();
        if (t == XmlScanner::Done) break;
        if (t != XmlScanner::Start) continue;
        const XmlName nm = xml_.name();
        if (nm.ns != Ns::Main) continue;
        is_row = nm.local == "row";
      }
      if (is_row) {
        if (stop_at_ != std::string_view::npos && xml_.tag_start() >= stop_at_) {
          stopped_ok_ = xml_.tag_start() == stop_at_;
          xml_.unread_start();
          return;
        }
        if (!row()) return;
      } else if (xml_.name().local == "mergeCells") {
        if (!merge_cells()) return;
      } else if (xml_.name().local == "hyperlinks") {
        hyperlinks();
      }
    }
    if (xml_.failed()) fail(xml_.error());
  }

  // A stretch of the sheet: from where `start` stands (a copy of a scanner before the first
  // row, moved to a row's tag) up to the row whose tag starts at `stop` (npos: to the end).
  void read_stretch(const XmlScanner& start, size_t stop) {
    xml_ = start;
    stop_at_ = stop;
    first_row_needs_r_ = true;
    row_qname_.clear();
    run();
  }
  // Lets the parser hand back the pages of [from, to) of the source once it has read past them.
  void allow_release(const char* base, size_t from, size_t to) noexcept {
    release_base_ = base;
    released_ = from;
    release_to_ = to;
  }
  bool stopped_ok() const noexcept { return stopped_ok_; }
  bool needs_whole() const noexcept { return needs_whole_; }
  bool saw_merges() const noexcept { return saw_merges_; }
  bool saw_links() const noexcept { return saw_links_; }
  const XmlScanner& scanner() const noexcept { return xml_; }

 private:
  bool fail(std::string why) {
    if (out_.error.empty()) out_.error = why;
    return false;
  }
  bool fail_at(const std::string& why) {
    std::string where;
    if (!cell_ref_.empty()) where = " (cell " + std::string(cell_ref_.substr(0, 20)) + ")";
    return fail(why + " in " + what_ + where);
  }

  bool row() {
    std::string_view r;
    std::string decoded;
    bool has = xml_.attr_raw("r", r);
    if (!has && xml_.attr(Ns::None, "r", decoded)) {
      has = true;
      r = decoded;
    }
    if (has) {
      int64_t v = 0;
      bool plain = !r.empty() && r.size() <= 12;
      for (char c : r) {
        if (!plain || c < '0' || c > '9') {
          plain = false;
          break;
        }
        v = v * 10 + (c - '0');
      }
      if (!plain) {
        std::string canonical;
        double d;
        if (int_text(r, canonical) && canonical.size() <= 12) {
          v = std::stoll(canonical);
        } else if (float_value(r, d) && std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e12) {
          v = static_cast<int64_t>(d);
        } else {
          return fail_at("invalid row number '" + std::string(r.substr(0, 20)) + "'");
        }
      }
      row_ = v;
    } else {
      // A row numbered by its place: a stretch that starts here cannot know it.
      if (first_row_needs_r_) needs_whole_ = true;
      ++row_;
    }
    first_row_needs_r_ = false;
    col_ = 0;
    cell_ref_ = {};
    const int d = xml_.depth();
    const std::string_view qname = xml_.qname();
    if (row_qname_ != qname) row_qname_.assign(qname);  // owned: the source's pages may be handed back
    const size_t colon = qname.find(':');
    const std::string_view prefix = colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
    XmlScanner::PlainCell pc;
    CellIn in;  // a plain cell sets only these fields: the formula ones stay empty
    for (;;) {
      if (xml_.plain_cell(prefix, pc)) {
        in.has_r = pc.has_r, in.r = pc.r;
        in.has_s = pc.has_s, in.s = pc.s;
        in.t = pc.has_t ? pc.t : std::string_view("n");
        in.has_v = pc.has_v, in.v = pc.has_v ? pc.v : std::string_view();
        in.has_is = pc.has_is, in.is_text = pc.is;
        if (!process(in)) return false;
        cell_ref_ = {};
        continue;
      }
      if (xml_.depth() == d && xml_.plain_end(kRowName)) {
        if (release_to_ && xml_.offset() >= released_ + kReleaseStep) release(xml_.offset());
        return true;
      }
      const XmlScanner::Tok t = xml_.next();
      if (t == XmlScanner::Done) return !xml_.failed() || fail(xml_.error());
      if (t == XmlScanner::End && xml_.depth() == d - 1) {
        if (release_to_ && xml_.offset() >= released_ + kReleaseStep) release(xml_.offset());
        return true;
      }
      if (t == XmlScanner::Start && xml_.depth() == d + 1 && !cell()) return false;
    }
  }

  // What a cell element holds, as views valid until the next cell is read.
  struct CellIn {
    std::string_view t = "n", r, s, v;
    bool has_r = false, has_s = false, has_v = false;
    bool has_f = false, has_is = false;
    std::string_view f_text, is_text;
    std::string f_type, f_si, f_r1, f_r2;
    bool f_has_si = false, f_has_ref = false, f_dt2d = false, f_dtr = false;
  };

  // One child of a row (whatever its name, it is read as a cell).
  bool cell() {
    CellIn in;
    bool has_t = xml_.attr_raw("t", in.t);
    in.has_r = xml_.attr_raw("r", in.r);
    in.has_s = xml_.attr_raw("s", in.s);
    if (!has_t && xml_.attr(Ns::None, "t", t_buf_)) has_t = true, in.t = t_buf_;
    if (!has_t) in.t = "n";
    if (!in.has_r && xml_.attr(Ns::None, "r", r_buf_)) in.has_r = true, in.r = r_buf_;
    if (!in.has_s && xml_.attr(Ns::None, "s", s_buf_)) in.has_s = true, in.s = s_buf_;

    // Children: the first <v>, <f> and <is> of the main namespace.
    v_.clear();
    f_text_.clear();
    is_text_.clear();
    const int d = xml_.depth();
    for (;;) {
      const XmlScanner::Tok tk = xml_.next();
      if (tk == XmlScanner::Done) return fail(xml_.failed() ? xml_.error() : "truncated sheet in " + what_);
      if (tk == XmlScanner::End && xml_.depth() == d - 1) break;
      if (tk != XmlScanner::Start) continue;
      const XmlName nm = xml_.name();
      if (nm.ns == Ns::Main && nm.local == "v" && !in.has_v) {
        in.has_v = true;
        xml_.element_text(v_);
      } else if (nm.ns == Ns::Main && nm.local == "f" && !in.has_f) {
        in.has_f = true;
        std::string tmp;
        if (xml_.attr(Ns::None, "t", tmp)) in.f_type = tmp;
        if (xml_.attr(Ns::None, "si", tmp)) in.f_has_si = true, in.f_si = tmp;
        if (xml_.attr(Ns::None, "ref", tmp)) in.f_has_ref = true;
        if (xml_.attr(Ns::None, "dt2D", tmp)) in.f_dt2d = !tmp.empty();
        if (xml_.attr(Ns::None, "dtr", tmp)) in.f_dtr = !tmp.empty();
        if (xml_.attr(Ns::None, "r1", tmp)) in.f_r1 = tmp;
        if (xml_.attr(Ns::None, "r2", tmp)) in.f_r2 = tmp;
        xml_.element_text(f_text_);
      } else if (nm.ns == Ns::Main && nm.local == "is" && !in.has_is) {
        in.has_is = true;
        rich_text(xml_, is_text_);
      } else {
        xml_.skip_element();
      }
    }
    if (xml_.failed()) return fail(xml_.error());
    in.v = v_;
    in.f_text = f_text_;
    in.is_text = is_text_;
    const bool ok = process(in);
    cell_ref_ = {};  // r_buf_ may change before the next cell
    return ok;
  }

  bool process(const CellIn& in) {
    const std::string_view t = in.t, r = in.r, s = in.s;
    const bool has_r = in.has_r, has_s = in.has_s, has_is = in.has_is;
    cell_ref_ = r;
    // Style: an index into the cell formats (Python's indexing: negative from the end).
    int64_t style = 0;
    if (has_s && !small_digits(s, style)) {
      std::string canonical;
      if (!int_text(s, canonical) || canonical.size() > 12) return fail_at("invalid style index");
      style = std::stoll(canonical);
    }
    if (has_s) {
      const int64_t n = static_cast<int64_t>(ctx_.styles.size());
      if (style >= n || style < -n) return fail_at("style index out of range");
    }
    const bool date = style >= 0 && ctx_.styles[static_cast<size_t>(style)] != NumberShape::Plain;
    const bool duration = style >= 0 && ctx_.styles[static_cast<size_t>(style)] == NumberShape::Duration;

    int64_t row, col;
    if (has_r && !r.empty()) {
      if (!plain_coordinate(r, row, col) && !read_coordinate(r, row, col)) return fail_at("invalid cell reference");
      col_ = col;
    } else {
      row = row_;
      col = ++col_;
    }
    if (row < 0 || row > kMaxRow || col < 0 || col > 65535) return fail_at("cell outside the sheet");

    // The stored value, as the cell's type reads it.
    const bool inline_str = t.size() == 9 && std::memcmp(t.data(), "inlineStr", 9) == 0;
    const char t1 = t.size() == 1 ? t[0] : '\0';  // the one-letter types
    const bool has_value = !inline_str && !in.v.empty();
    Cell* c = nullptr;
    if (in.has_f) {
      std::string formula = "=";
      formula += in.f_text;
      if (in.f_type == "shared") {
        // A shared formula may refer to a group begun in an earlier stretch.
        if (stop_at_ != std::string_view::npos || first_stretch_done_) needs_whole_ = true;
        const std::string key = in.f_has_si ? "s" + in.f_si : std::string("n");
        auto it = shared_.find(key);
        if (it != shared_.end()) {
          int64_t rr = 0, cc = 0;
          if (has_r && !r.empty()) rr = row, cc = col;
          else rr = it->second.origin_row, cc = it->second.origin_col;
          std::string err;
          if (!it->second.translator.translate(rr, cc, formula, err)) return fail_at(err);
        } else if (formula != "=") {
          if (!has_r || r.empty()) return fail_at("a shared formula without a cell reference");
          Shared sh;
          std::string err;
          if (!sh.translator.init(formula, row, col, err)) return fail_at(err);
          sh.origin_row = row;
          sh.origin_col = col;
          shared_.emplace(key, std::move(sh));
        }
      } else if (in.f_type == "dataTable") {
        if (!in.f_has_ref) return fail_at("a data table formula without its range");
        const std::string& r1 = in.f_r1;
        const std::string& r2 = in.f_r2;
        if (in.f_dt2d) formula = "=TABLE(" + r1 + "," + r2 + ")";
        else formula = in.f_dtr ? "=TABLE(" + r1 + ",)" : "=TABLE(," + r1 + ")";
      }
      Shown cached;
      bool has_cached = false;
      if (!typed(t, in.v, has_value, has_is, date, duration, cached, has_cached)) return false;
      c = maker_.make(static_cast<uint32_t>(row), static_cast<uint16_t>(col));
      out_.cells.push_back(c);
      if (has_cached) c->set_parsed(value_from_text(cached.text), cached.text, texts_for(cached.text));
      else out_.uncached.push_back(c);
      c->set_formula(formula);
      return true;
    }

    // The common cells, read without texts in between.
    if (inline_str) {
      if (!has_is) return true;
      c = maker_.make(static_cast<uint32_t>(row), static_cast<uint16_t>(col));
      out_.cells.push_back(c);
      ParsedValue p;
      p.kind = Kind::Text;
      c->set_parsed(p, in.is_text, texts_for(in.is_text));
      c->set_data_type(DataType::S);
      return true;
    }
    if (has_value && t1 == 's') {
      std::string_view idx = in.v;
      size_t i = 0;
      bool plain = !idx.empty() && idx.size() <= 9;
      for (char ch : idx) {
        if (ch < '0' || ch > '9') {
          plain = false;
          break;
        }
        i = i * 10 + static_cast<size_t>(ch - '0');
      }
      if (plain && i < ctx_.strings->size()) {
        c = maker_.make(static_cast<uint32_t>(row), static_cast<uint16_t>(col));
        out_.cells.push_back(c);
        ParsedValue p;
        p.kind = Kind::Text;
        const std::string_view text = (*ctx_.strings)[i];
        c->set_parsed(p, text, texts_for(text));
        c->set_data_type(DataType::S);
        return true;
      }
    } else if (has_value && t1 == 'n') {
      ParsedValue p;
      if (number_fast(in.v, p)) {
        if (!date) {
          c = maker_.make(static_cast<uint32_t>(row), static_cast<uint16_t>(col));
          out_.cells.push_back(c);
          c->set_parsed(p, {});
          c->set_data_type(DataType::N);
          return true;
        }
        // A date-time to the whole second, the usual date cell.
        // Dates come in runs (a column of one day, a row of equal days): the last one is kept.
        const double serial = p.kind == Kind::Integer ? static_cast<double>(p.integer) : p.number;
        int y, mo, d, h, mi, sec;
        if (!duration && !(serial == last_serial_) && serial_datetime(serial, ctx_.epoch_1904, y, mo, d, h, mi, sec)) {
          last_serial_ = serial;
          last_date_ = DateTime{y, static_cast<uint8_t>(mo), static_cast<uint8_t>(d), static_cast<uint8_t>(h),
                                static_cast<uint8_t>(mi), static_cast<uint8_t>(sec), 0};
        }
        if (!duration && serial == last_serial_) {
          ParsedValue dt;
          dt.kind = Kind::DateTime;
          dt.datetime = last_date_;
          c = maker_.make(static_cast<uint32_t>(row), static_cast<uint16_t>(col));
          out_.cells.push_back(c);
          c->set_parsed(dt, {});
          c->set_data_type(DataType::D);
          return true;
        }
      }
    }

    Shown shown;
    bool present = false;
    if (!typed(t, in.v, has_value, has_is, date, duration, shown, present)) return false;
    if (!present) return true;
    c = maker_.make(static_cast<uint32_t>(row), static_cast<uint16_t>(col));
    out_.cells.push_back(c);
    const auto code = data_type_code(shown.data_type);
    ParsedValue p;
    if (code == DataType::S) p.kind = Kind::Text;
    else p = value_from_text(shown.text);
    c->set_parsed(p, shown.text, texts_for(shown.text));
    if (code) c->set_data_type(*code);
    else c->set_data_type_text(shown.data_type);
    return true;
  }

  // A plain decimal integer within 32 bits, or a finite decimal number with a point or an
  // exponent: the value it reads as.
  static bool number_fast(std::string_view v, ParsedValue& p) noexcept {
    if (v.empty() || v.size() > 24) return false;
    const bool neg = v[0] == '-';
    size_t i = neg ? 1 : 0;
    uint64_t m = 0;
    size_t int_digits = 0, frac_digits = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i, ++int_digits) m = m * 10 + static_cast<unsigned>(v[i] - '0');
    if (i == v.size()) {
      if (int_digits == 0 || int_digits > 9) return false;
      p.kind = Kind::Integer;
      p.integer = neg ? -static_cast<int32_t>(m) : static_cast<int32_t>(m);
      return true;
    }
    if (v[i] == '.' && int_digits > 0) {
      for (++i; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i, ++frac_digits) m = m * 10 + static_cast<unsigned>(v[i] - '0');
      // "ddd.ddd" of at most 15 digits: the integer of its digits and the power of ten are
      // exact doubles, so one division rounds correctly, as reading the text does.
      if (i == v.size() && frac_digits > 0 && int_digits + frac_digits <= 15) {
        static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        const double d = static_cast<double>(m) / kPow10[frac_digits];
        p.kind = Kind::Number;
        p.number = neg ? -d : d;
        return true;
      }
    }
    for (char ch : v)
      if (!((ch >= '0' && ch <= '9') || ch == '.' || ch == 'e' || ch == 'E' || ch == '-' || ch == '+')) return false;
    if (v.find_first_of(".eE") == std::string_view::npos) return false;
    double d;
    if (!float_value(v, d) || !std::isfinite(d)) return false;
    p.kind = Kind::Number;
    p.number = d;
    return true;
  }

  // Up to 9 decimal digits and nothing else: their value.
  static bool small_digits(std::string_view s, int64_t& out) noexcept {
    if (s.empty() || s.size() > 9) return false;
    int64_t v = 0;
    for (char ch : s) {
      if (ch < '0' || ch > '9') return false;
      v = v * 10 + (ch - '0');
    }
    out = v;
    return true;
  }

  // A reference in its usual form: 1 to 3 capital letters, then 1 to 10 digits not starting
  // with 0. Anything else is left to read_coordinate().
  static bool plain_coordinate(std::string_view r, int64_t& row, int64_t& col) noexcept {
    size_t i = 0;
    int64_t c = 0;
    for (; i < r.size() && i < 3 && r[i] >= 'A' && r[i] <= 'Z'; ++i) c = c * 26 + (r[i] - 'A' + 1);
    if (i == 0 || i == r.size() || r.size() - i > 10 || r[i] == '0') return false;
    int64_t n = 0;
    for (size_t k = i; k < r.size(); ++k) {
      if (r[k] < '0' || r[k] > '9') return false;
      n = n * 10 + (r[k] - '0');
    }
    row = n;
    col = c;
    return true;
  }

  // The value the cell's type and stored text read as, shown as text and data type; `present`
  // false when the cell has none. False (with the error set) when the text does not read.
  bool typed(std::string_view t, std::string_view v_view, bool has_value, bool has_is, bool date, bool duration,
             Shown& out, bool& present) {
    present = false;
    if (!has_value) {
      if (t == "inlineStr" && has_is) {  // only a formula's cached value reads one here
        out.text = is_text_;
        out.data_type = "s";
        present = true;
      }
      return true;
    }
    present = true;
    const std::string v(v_view);
    if (t == "n") {
      if (v.find_first_of(".eE") != std::string::npos) {
        double d;
        if (!float_value(v, d)) return fail_at("invalid number '" + v.substr(0, 40) + "'");
        if (date) {
          serial_text(d, ctx_.epoch_1904, duration, out.text, out.data_type);
          return true;
        }
        float_repr(d, out.text);
        out.data_type = "n";
        return true;
      }
      std::string canonical;
      if (!int_text(v, canonical)) return fail_at("invalid number '" + v.substr(0, 40) + "'");
      if (date) {
        double d;
        float_value(canonical + ".0", d);
        serial_text(d, ctx_.epoch_1904, duration, out.text, out.data_type);
        return true;
      }
      out.data_type = within_2_53(canonical) ? "n" : "s";
      out.text = std::move(canonical);
      return true;
    }
    if (t == "s") {
      std::string canonical;
      if (!int_text(v, canonical) || canonical.size() > 18) return fail_at("invalid shared string index");
      int64_t i = std::stoll(canonical);
      const int64_t n = static_cast<int64_t>(ctx_.strings->size());
      if (i < 0) i += n;
      if (i < 0 || i >= n) return fail_at("shared string index out of range");
      out.text.assign((*ctx_.strings)[static_cast<size_t>(i)]);
      out.data_type = "s";
      return true;
    }
    if (t == "b") {
      std::string canonical;
      if (!int_text(v, canonical)) return fail_at("invalid boolean '" + v.substr(0, 40) + "'");
      out.text = canonical == "0" ? "FALSE" : "TRUE";
      out.data_type = "b";
      return true;
    }
    if (t == "str") {
      out.text = v;
      out.data_type = "s";
      return true;
    }
    if (t == "d") {
      if (!iso_text(v, out.text, out.data_type)) return fail_at("invalid date '" + v.substr(0, 40) + "'");
      return true;
    }
    out.text = v;
    out.data_type = t == "e" ? "e" : "s";
    return true;
  }

  bool merge_cells() {
    std::vector<MergeCell> list;
    const int d = xml_.depth();
    std::string ref;
    for (;;) {
      const XmlScanner::Tok t = xml_.next();
      if (t == XmlScanner::Done) return fail(xml_.failed() ? xml_.error() : "truncated sheet in " + what_);
      if (t == XmlScanner::End && xml_.depth() == d - 1) break;
      if (t != XmlScanner::Start) continue;
      if (xml_.depth() == d + 1 && xml_.name().local == "mergeCell") {
        if (!xml_.attr(Ns::None, "ref", ref)) return fail("a merged range without its reference in " + what_);
        MergeCell m;
        if (!read_range(ref, m)) return fail("invalid merged range '" + ref.substr(0, 40) + "' in " + what_);
        list.push_back(m);
      }
      xml_.skip_element();
    }
    out_.merges = std::move(list);  // the last list of the sheet counts
    saw_merges_ = true;
    return true;
  }

  // The links of <hyperlinks> (the last such list of the sheet counts); a link without its
  // reference is left out.
  void hyperlinks() {
    std::vector<SheetLink> list;
    const int d = xml_.depth();
    for (;;) {
      const XmlScanner::Tok t = xml_.next();
      if (t == XmlScanner::Done) return;
      if (t == XmlScanner::End && xml_.depth() == d - 1) break;
      if (t != XmlScanner::Start) continue;
      if (xml_.depth() == d + 1 && xml_.name().local == "hyperlink") {
        SheetLink link;
        if (xml_.attr(Ns::None, "ref", link.ref)) {
          xml_.attr(Ns::Rel, "id", link.id);
          link.has_location = xml_.attr(Ns::None, "location", link.location);
          list.push_back(std::move(link));
        }
      }
      xml_.skip_element();
    }
    out_.links = std::move(list);
    saw_links_ = true;
  }

  // "A1:B2" (with or without '$') or "A1" as a merged range.
  static bool read_range(std::string_view s, MergeCell& m) {
    auto corner = [](std::string_view p, int64_t& row, int64_t& col) {
      size_t i = 0;
      if (i < p.size() && p[i] == '$') ++i;
      const size_t a = i;
      while (i < p.size() && i - a < 3 && ((p[i] >= 'A' && p[i] <= 'Z') || (p[i] >= 'a' && p[i] <= 'z'))) ++i;
      col = column_number(p.substr(a, i - a));
      if (col == 0) return false;
      if (i < p.size() && p[i] == '$') ++i;
      if (i == p.size() || p.size() - i > 10) return false;
      row = 0;
      for (; i < p.size(); ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        row = row * 10 + (p[i] - '0');
      }
      return true;
    };
    const size_t colon = s.find(':');
    int64_t r1, c1, r2, c2;
    if (!corner(s.substr(0, colon), r1, c1)) return false;
    if (colon == std::string_view::npos) {
      r2 = r1, c2 = c1;
    } else if (!corner(s.substr(colon + 1), r2, c2)) {
      return false;
    }
    if (r1 > r2 || c1 > c2 || r2 > kMaxRow) return false;
    m = {static_cast<uint32_t>(r1), static_cast<uint32_t>(r2), static_cast<uint16_t>(c1), static_cast<uint16_t>(c2)};
    return true;
  }

  // Drops every cell inside a merged range other than that range's top left cell. One sweep
  // over the rows: a column tree counts the ranges open over each column, and a cell is
  // covered when more ranges hold it than have it as their top left cell. Cost follows the
  // cells and the ranges, never the area the ranges declare.
  public:
  void remove_covered() {
    auto& m = out_.merges;
    std::sort(m.begin(), m.end(), [](const MergeCell& a, const MergeCell& b) {
      return std::tie(a.start_row, a.end_row, a.start_col, a.end_col) < std::tie(b.start_row, b.end_row, b.start_col, b.end_col);
    });
    m.erase(std::unique(m.begin(), m.end(), [](const MergeCell& a, const MergeCell& b) {
              return a.start_row == b.start_row && a.end_row == b.end_row && a.start_col == b.start_col && a.end_col == b.end_col;
            }), m.end());
    if (m.empty() || out_.cells.empty()) return;
    std::vector<Cell*> cells = out_.cells.take_all();
    drop_covered(cells);
    out_.cells.assign(cells);
  }

 private:
  void drop_covered(std::vector<Cell*>& cells) {
    const auto& m = out_.merges;
    // Cell indexes in row-major order (a stable sort: of two cells at one place, the later
    // one stays the later one).
    std::vector<uint32_t> order(cells.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      const Cell* x = cells[a];
      const Cell* y = cells[b];
      return x->row() != y->row() ? x->row() < y->row() : x->column() < y->column();
    });
    std::unordered_map<uint64_t, uint32_t> top_left;
    for (const MergeCell& r : m) ++top_left[(uint64_t{r.start_row} << 16) | r.start_col];
    // Range starts (by start_row) and ends (by end_row).
    std::vector<const MergeCell*> by_end(m.size());
    for (size_t i = 0; i < m.size(); ++i) by_end[i] = &m[i];
    std::sort(by_end.begin(), by_end.end(), [](const MergeCell* a, const MergeCell* b) { return a->end_row < b->end_row; });
    std::vector<int32_t> tree(65537, 0);
    auto add = [&](uint32_t from, uint32_t to, int32_t v) {  // columns from..to, 1-based tree
      for (uint32_t i = from + 1; i <= 65536; i += i & (~i + 1)) tree[i] += v;
      for (uint32_t i = to + 2; i <= 65536; i += i & (~i + 1)) tree[i] -= v;
    };
    auto count = [&](uint32_t col) {
      int32_t s = 0;
      for (uint32_t i = col + 1; i > 0; i -= i & (~i + 1)) s += tree[i];
      return s;
    };
    size_t next_start = 0, next_end = 0;
    std::vector<char> drop(cells.size(), 0);
    bool any = false;
    for (uint32_t idx : order) {
      const Cell* c = cells[idx];
      const uint32_t row = c->row();
      // Ranges opened by this row, then ranges that ended before it (every one of those
      // was opened by now: it starts no later than it ends).
      while (next_start < m.size() && m[next_start].start_row <= row) {
        const MergeCell& r = m[next_start++];
        add(r.start_col, r.end_col, 1);
      }
      while (next_end < by_end.size() && by_end[next_end]->end_row < row) {
        const MergeCell* r = by_end[next_end++];
        add(r->start_col, r->end_col, -1);
      }
      const int32_t holding = count(c->column());
      if (holding > 0) {
        auto it = top_left.find((uint64_t{row} << 16) | c->column());
        const int32_t as_corner = it == top_left.end() ? 0 : static_cast<int32_t>(it->second);
        if (holding > as_corner) {
          drop[idx] = 1;
          any = true;
        }
      }
    }
    if (!any) return;
    if (!out_.uncached.empty()) {
      std::unordered_map<const Cell*, char> dropped;
      for (size_t i = 0; i < cells.size(); ++i)
        if (drop[i]) dropped.emplace(cells[i], 1);
      std::erase_if(out_.uncached, [&](const Cell* c) { return dropped.count(c) != 0; });
    }
    size_t k = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
      if (drop[i]) cells[i]->release();
      else cells[k++] = cells[i];
    }
    cells.resize(k);
  }

  private:
  static constexpr size_t kReleaseStep = size_t{256} << 10;
  void release(size_t offset) noexcept {
    constexpr uintptr_t kPage = 4096;
    const size_t upto = std::min(offset, release_to_);
    const uintptr_t a = (reinterpret_cast<uintptr_t>(release_base_) + released_ + kPage - 1) & ~(kPage - 1);
    const uintptr_t b = (reinterpret_cast<uintptr_t>(release_base_) + upto) & ~(kPage - 1);
    if (b > a) madvise(reinterpret_cast<void*>(a), b - a, MADV_DONTNEED);
    released_ = upto;
  }
  const char* release_base_ = nullptr;
  size_t released_ = 0, release_to_ = 0;

  struct Shared {
    FormulaTranslator translator;
    int64_t origin_row = 0, origin_col = 0;
  };

  XmlScanner xml_;
  std::string what_;
  const WorkbookContext& ctx_;
  SheetCells& out_;
  CellMaker maker_;
  int64_t row_ = 0, col_ = 0;
  size_t stop_at_ = std::string_view::npos;
  std::string row_qname_;  // the qualified name of the row just read, while its siblings follow
  bool stopped_ok_ = false, first_row_needs_r_ = false, needs_whole_ = false, saw_merges_ = false;
  bool saw_links_ = false;

 public:
  bool first_stretch_done_ = false;  // set on a parser of a stretch after the first

 private:
  // Texts longer than a record holds inline go to a store of this parser's (one bump of a
  // pointer, and a count when the record goes, instead of a malloc and a free each); the
  // records keep it alive after the parser is gone.
  memory::TextStore* texts_for(std::string_view text) noexcept {
    if (text.size() <= 15) return nullptr;
    if (!texts_) texts_ = memory::TextStore::create();
    return texts_;
  }
  memory::TextStore* texts_ = nullptr;
  double last_serial_ = std::numeric_limits<double>::quiet_NaN();  // of the last whole-second date
  DateTime last_date_{};
  std::string_view cell_ref_;  // of the cell being processed (a view of its attribute)
  std::string v_, f_text_, is_text_, t_buf_, r_buf_, s_buf_;
  std::unordered_map<std::string, Shared> shared_;
};

}  // namespace

void SheetCells::clear() noexcept {
  for (PageVector<Cell*>& b : cells.blocks())
    for (Cell* c : b) c->release();
  cells.forget();
  uncached.clear();
  merges.clear();
  links.clear();
}

namespace {

// The text before the first row holds the names of the elements still open while rows are
// read: only what lies after it may be handed back.
size_t first_row(std::string_view xml, std::string_view what) {
  XmlScanner x(xml, what, true);
  for (;;) {
    const XmlScanner::Tok t = x.next();
    if (t == XmlScanner::Done) return xml.size();
    if (t == XmlScanner::Start && x.name().is(Ns::Main, "row")) return x.tag_start();
  }
}

void read_whole(std::string_view xml, std::string_view what, const WorkbookContext& ctx, SheetCells& out) {
  SheetParser parser(xml, what, ctx, out);
  // A page away from either end of the buffer: those may hold the allocator's own records.
  const size_t from = first_row(xml, what) + 4096;
  if (xml.size() > (size_t{1} << 20) && from + 4096 < xml.size()) parser.allow_release(xml.data(), from, xml.size() - 4096);
  parser.run();
  if (out.error.empty()) parser.remove_covered();
}

// The cells of the first `n` stretches, moved into `out` in order, when every stretch read as
// it should: no error, none that needs the sheet read whole, and each before the last ended at
// the next one's row with the elements open that were open before the first row.
bool join_stretches(std::vector<SheetCells>& outs, std::vector<std::unique_ptr<SheetParser>>& parsers, size_t n,
                    size_t open_count, std::string_view xml, std::string_view what, const WorkbookContext& ctx,
                    SheetCells& out) {
  for (size_t k = 0; k < n; ++k) {
    if (!outs[k].error.empty() || parsers[k]->needs_whole()) return false;
    if (k + 1 < n && (!parsers[k]->stopped_ok() || parsers[k]->scanner().open_count() != open_count)) return false;
  }
  for (size_t k = 0; k < n; ++k) {
    out.cells.append(std::move(outs[k].cells));
    if (parsers[k]->saw_merges()) out.merges = std::move(outs[k].merges);
    if (parsers[k]->saw_links()) out.links = std::move(outs[k].links);
    out.uncached.insert(out.uncached.end(), outs[k].uncached.begin(), outs[k].uncached.end());
  }
  SheetParser finish(xml, what, ctx, out);
  finish.remove_covered();
  return true;
}

// The start of the next row tag (`needle` followed by white space, '>' or '/') in [from, end)
// of `xml`, or npos.
size_t find_row_tag(std::string_view xml, std::string_view needle, size_t from, size_t end) noexcept {
  const std::string_view in = xml.substr(0, end);
  for (size_t at = from;; ++at) {
    at = in.find(needle, at);
    if (at == std::string_view::npos || at + needle.size() >= in.size()) return std::string_view::npos;
    const char after = in[at + needle.size()];
    if (after == ' ' || after == '>' || after == '\t' || after == '\n' || after == '\r' || after == '/') return at;
  }
}

// Splits a large sheet into stretches of whole rows read at once on the worker pool. A split
// point is the tag of a row found by its bytes; it is proven when the stretch before it ends
// exactly there with the same elements open as before the first row, and the stretch after it
// starts with a numbered row and uses no shared formula. Otherwise the sheet is read whole.
bool read_in_stretches(std::string_view xml, std::string_view what, const WorkbookContext& ctx, SheetCells& out) {
  XmlScanner start(xml, what, true);
  std::string_view row_tag;
  for (;;) {
    const XmlScanner::Tok t = start.next();
    if (t == XmlScanner::Done) return false;
    if (t == XmlScanner::Start && start.name().is(Ns::Main, "row")) {
      row_tag = start.qname();
      start.unread_start();
      break;
    }
  }
  const std::string needle = "<" + std::string(row_tag);
  const size_t first = start.offset();
  // Stretches of about a megabyte (at least one per thread, at most 16): threads claim them as
  // they come free, so a helper that the system holds back leaves the caller the rest, rather
  // than half the sheet to wait for.
  const size_t parts =
      std::min<size_t>(std::max<size_t>(pool::helper_count() + 1, (xml.size() - first) >> 20), 16);
  std::vector<size_t> cuts;
  for (size_t k = 1; k < parts; ++k) {
    const size_t at = find_row_tag(xml, needle, first + (xml.size() - first) / parts * k, xml.size());
    if (at == std::string_view::npos || (!cuts.empty() && at <= cuts.back())) break;
    cuts.push_back(at);
  }
  if (cuts.empty()) return false;
  const size_t n = cuts.size() + 1;
  std::vector<SheetCells> outs(n);
  std::vector<std::unique_ptr<SheetParser>> parsers(n);
  for (size_t k = 0; k < n; ++k) parsers[k] = std::make_unique<SheetParser>(xml, what, ctx, outs[k]);
  auto body = [&](size_t k) {
    const size_t stop = k + 1 < n ? cuts[k] : std::string_view::npos;
    // Each stretch hands back the pages it has read, away from its neighbours' ends.
    const size_t lo = (k == 0 ? first : cuts[k - 1]) + 4096, hi = (k + 1 < n ? cuts[k] : xml.size()) - 4096;
    if (lo < hi) parsers[k]->allow_release(xml.data(), lo, hi);
    if (k == 0) {
      parsers[0]->read_stretch(XmlScanner(xml, what, true), stop);
    } else {
      XmlScanner from = start;
      from.seek(cuts[k - 1]);
      parsers[k]->first_stretch_done_ = true;
      parsers[k]->read_stretch(from, stop);
    }
  };
  pool::detail::run(n, body);
  return join_stretches(outs, parsers, n, start.open_count(), xml, what, ctx, out);
}

}  // namespace

namespace {

// Below kStretchFrom bytes one thread reads a sheet; a sheet read while it is inflated is
// inflated kInflateStep bytes at a time. Fuzzing builds make both small, so that short inputs
// reach the reading in stretches.
#if defined(TBX_FUZZING)
size_t kStretchFrom = size_t{4} << 20;
size_t kInflateStep = size_t{512} << 10;
#else
constexpr size_t kStretchFrom = size_t{4} << 20;
constexpr size_t kInflateStep = size_t{512} << 10;
#endif

// After stretches that could not be joined: what they made is dropped, and the sheet is read
// whole from its member read again (the stretches handed back pages they had read).
void read_again_whole(MemberBytes& xml, std::string_view what, const WorkbookContext& ctx, SheetCells& out,
                      const std::function<bool(MemberBytes&)>& reload) {
  out.clear();
  out.error.clear();
  if (!reload(xml)) {
    out.error = "cannot read " + std::string(what) + " again";
    return;
  }
  read_whole(xml, what, ctx, out);
}

}  // namespace

#if defined(TBX_FUZZING)
void set_stretch_sizes(size_t from, size_t step) noexcept {
  kStretchFrom = from;
  kInflateStep = step;
}
#endif

void read_sheet(MemberBytes& xml, std::string_view what, const WorkbookContext& ctx, SheetCells& out,
                const std::function<bool(MemberBytes&)>& reload) {
  if (!valid_utf8(xml)) {
    out.error = "malformed XML in " + std::string(what) + ": not valid UTF-8";
    return;
  }
  if (xml.size() < kStretchFrom || pool::helper_count() == 0) {
    read_whole(xml, what, ctx, out);
  } else if (!read_in_stretches(xml, what, ctx, out)) {
    read_again_whole(xml, what, ctx, out, reload);
  }
  if (!out.error.empty()) out.clear();
}

namespace {

// What the inflating thread tells the threads reading stretches, under `mutex`.
struct Flow {
  std::mutex mutex;
  std::condition_variable more;     // signalled when any of the below changes
  size_t avail = 0;                 // bytes inflated so far
  bool complete = false;            // inflating has ended (`failed`: on damaged data)
  bool failed = false;
  std::optional<XmlScanner> start;  // before the first row (a source cut short: resize it)
  std::string needle;               // "<" and the row's qualified name
  size_t first = 0;                 // where the first row's tag starts
  std::vector<size_t> cuts;         // where stretch k + 1 starts: kUnknown, or kNone (no more stretches)
  static constexpr size_t kUnknown = SIZE_MAX - 1, kNone = SIZE_MAX;
};

}  // namespace

Streamed read_sheet_streamed(const ZipReader& zip, const ZipEntry& e, std::string_view what, const WorkbookContext& ctx,
                             SheetCells& out, std::string& zip_error) {
  if (!MemberStream::streamable(e) || e.size < kStretchFrom || pool::helper_count() == 0) return Streamed::No;
  MemberBytes xml;
  MemberStream in;
  if (!in.begin(zip, e, xml, zip_error)) return Streamed::ZipError;
  if (!in.step(kInflateStep, zip_error)) return Streamed::ZipError;
  auto reload = [&](MemberBytes& again) {
    std::string e2;
    return zip.read(e, again, e2) && xml_to_utf8(again, e2);
  };
  if (!utf8_as_is(std::string_view(xml.data(), in.inflated()))) {
    // A part in another encoding is converted whole first.
    if (!in.finish(zip_error)) return Streamed::ZipError;
    std::string err;
    if (!xml_to_utf8(xml, err)) {
      out.error = "malformed XML in " + std::string(what) + ": " + err;
      return Streamed::Read;
    }
    read_sheet(xml, what, ctx, out, reload);
    return Streamed::Read;
  }

  // Stretches of about a megabyte (at least one per thread, at most 32), read as they are
  // inflated: the inflating thread finds where each starts (a row's tag after its share of the
  // member), and a stretch is read once its bytes and some beyond are inflated (the pages it
  // hands back lie outside the window inflating still refers back into).
  const size_t parts = std::min<size_t>(std::max<size_t>(pool::helper_count() + 1, e.size >> 20), 32);
  constexpr size_t kAhead = size_t{64} << 10;
  Flow flow;
  flow.cuts.assign(parts - 1, Flow::kUnknown);
  std::string inflate_error;
  std::vector<SheetCells> outs(parts);
  std::vector<std::unique_ptr<SheetParser>> parsers(parts);
  std::vector<char> bad_utf8(parts, 0);
  const std::string_view whole = xml.view();
  for (size_t k = 0; k < parts; ++k) parsers[k] = std::make_unique<SheetParser>(whole, what, ctx, outs[k]);

  // Under the lock: the first row and the cuts that the bytes inflated so far settle.
  size_t next_cut = 0, search_from = 0;
  auto settle = [&]() {
    const size_t avail = flow.avail;
    if (!flow.start && next_cut == 0) {
      // The elements before the first row, read from the start again each time (they are short;
      // a sheet whose first row lies far in is read as one stretch).
      size_t lim = avail;
      while (lim > 0 && static_cast<unsigned char>(whole[lim - 1]) >= 0x80) --lim;
      XmlScanner x(whole.substr(0, lim), what);
      for (;;) {
        const XmlScanner::Tok t = x.next();
        if (t == XmlScanner::Done) break;
        if (t == XmlScanner::Start && x.name().is(Ns::Main, "row")) {
          flow.needle = "<" + std::string(x.qname());
          x.unread_start();
          flow.first = x.offset();
          flow.start.emplace(x);
          break;
        }
      }
      if (!flow.start) {
        if (flow.complete || avail > (size_t{4} << 20) || x.failed()) {
          std::fill(flow.cuts.begin(), flow.cuts.end(), Flow::kNone);
          next_cut = flow.cuts.size();
        }
        return;
      }
    }
    while (next_cut < flow.cuts.size()) {
      const size_t nominal = flow.first + (e.size - flow.first) / parts * (next_cut + 1);
      const size_t from = std::max({nominal, search_from, next_cut ? flow.cuts[next_cut - 1] + 1 : 0});
      const size_t at = find_row_tag(whole, flow.needle, from, avail);
      if (at != std::string_view::npos) {
        flow.cuts[next_cut++] = at;
        continue;
      }
      if (flow.complete) {
        std::fill(flow.cuts.begin() + static_cast<std::ptrdiff_t>(next_cut), flow.cuts.end(), Flow::kNone);
        next_cut = flow.cuts.size();
        break;
      }
      search_from = std::max(from, avail > flow.needle.size() ? avail - flow.needle.size() : 0);
      break;
    }
  };

  auto inflate = [&] {
    bool ok = true;
    for (;;) {
      {
        std::lock_guard lock(flow.mutex);
        flow.avail = in.inflated();
        flow.complete = !ok || in.complete();
        flow.failed = !ok;
        if (ok) settle();
      }
      flow.more.notify_all();
      if (!ok || in.complete()) return;
      ok = in.step(kInflateStep, inflate_error);
    }
  };

  auto stretch = [&](size_t k) {
    size_t begin, end, avail;
    std::optional<XmlScanner> from;
    {
      std::unique_lock lock(flow.mutex);
      // Stretch k runs from cut k - 1 (the start for k = 0) to cut k (the end for the last).
      auto ready = [&] {
        if (flow.failed) return true;
        if (k > 0 && flow.cuts[k - 1] == Flow::kUnknown) return false;
        if (k > 0 && flow.cuts[k - 1] == Flow::kNone) return true;
        const size_t stop = k + 1 < parts ? flow.cuts[k] : Flow::kNone;
        if (stop == Flow::kUnknown) return false;
        // Once inflating has ended no more bytes come: a member shorter than it declares must
        // not leave a stretch waiting for its margin (finish() reports the short member).
        if (flow.complete) return true;
        return stop != Flow::kNone && flow.avail >= std::min(stop + kAhead, whole.size());
      };
      flow.more.wait(lock, ready);
      if (flow.failed || (k > 0 && flow.cuts[k - 1] == Flow::kNone)) return;
      begin = k == 0 ? 0 : flow.cuts[k - 1];
      const size_t stop = k + 1 < parts ? flow.cuts[k] : Flow::kNone;
      end = stop == Flow::kNone ? whole.size() : stop;
      avail = flow.avail;
      if (k > 0) from.emplace(*flow.start);
    }
    if (!valid_utf8(whole.substr(begin, end - begin))) {
      bad_utf8[k] = 1;
      return;
    }
    SheetParser& p = *parsers[k];
    const size_t lo = (k == 0 ? flow.first : begin) + 4096, hi = end - 4096;
    if (lo < hi && end > lo + 4096) p.allow_release(xml.data(), lo, hi);
    const size_t stop = end == whole.size() ? std::string_view::npos : end;
    if (k == 0) {
      p.read_stretch(XmlScanner(whole.substr(0, avail), what, true), stop);
    } else {
      from->resize_source(avail);
      from->seek(begin);
      p.first_stretch_done_ = true;
      p.read_stretch(*from, stop);
    }
  };

  // Chunk 0 inflates; chunks are claimed in order, so whoever waits for bytes waits for a
  // thread that is inflating them.
  auto body = [&](size_t c) {
    if (c == 0) inflate();
    else stretch(c - 1);
  };
  pool::detail::run(parts + 1, body);
  if (flow.failed || !in.finish(zip_error)) {
    if (zip_error.empty()) zip_error = inflate_error;
    return Streamed::ZipError;
  }
  if (std::find(bad_utf8.begin(), bad_utf8.end(), 1) != bad_utf8.end()) {
    out.error = "malformed XML in " + std::string(what) + ": not valid UTF-8";
    return Streamed::Read;
  }
  size_t used = 1;
  while (used < parts && flow.cuts[used - 1] != Flow::kNone) ++used;
  const bool joined =
      join_stretches(outs, parsers, used, flow.start ? flow.start->open_count() : 0, whole, what, ctx, out);
  parsers.clear();
  outs.clear();
  if (!joined) read_again_whole(xml, what, ctx, out, reload);
  if (!out.error.empty()) out.clear();
  return Streamed::Read;
}

}  // namespace tbx::xlsx
