/*
 * Turns an in-memory .xlsx package into snapshot sheets. Reader::run goes step by step: it rejects
 * encrypted or compound-file data, opens the zip, finds the workbook and shared strings parts from
 * the content types, parses shared strings, lists sheets through the workbook part and its
 * relationships, and maps each cell format to a number shape. It then reads the chosen worksheets,
 * on the worker pool when there is enough data, applies hyperlinks and builds the sheets. Every
 * step stops at the first failure, and fail() keeps only the first message. lenient_ is set during
 * the early steps on the calling thread and only read by the workers.
 */
#include "xlsx/workbook_reader.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>

#include "search/pool.hpp"
#include "xlsx/number_formats.hpp"
#include "xlsx/shared_strings.hpp"
#include "xlsx/sheet_reader.hpp"
#include "xlsx/sheet_records.hpp"
#include "xlsx/xml_scan.hpp"
#include "xlsx/xml_encoding.hpp"
#include "xlsx/zip_reader.hpp"

namespace tbx::xlsx {
namespace {

// Searched in this order, so a matching override of an earlier type wins over a later one whatever
// its place in the document.
constexpr std::string_view kWorkbookTypes[] = {
    "application/vnd.ms-excel.template.macroEnabled.main+xml",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml",
    "application/vnd.ms-excel.sheet.macroEnabled.main+xml",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
};
constexpr std::string_view kSharedStringsType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml";

// The kind defaults to Value; only a missing requested sheet uses Key.
struct Failure {
  WorkbookRead::Failure kind = WorkbookRead::Value;
  std::string error;
};

// posixpath.normpath for the relative paths of a package.
std::string normpath(std::string_view p) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  // Segments are split on '/', with "." and empty ones dropped. "xl/worksheets/../media/a.png"
  // gives "xl/media/a.png", while a leading ".." that has nothing to cancel is kept, so "../x"
  // stays "../x". The bound `<=` lets the text after the last slash, or an empty input, form one
  // segment.
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    const std::string_view part = p.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else parts.push_back(part);
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out.push_back('/');
    out.append(parts[k]);
  }
  return out.empty() ? "." : out;
}

std::string dirname(std::string_view p) {
  // "xl/workbook.xml" gives "xl"; a name without a slash gives an empty string.
  const size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(p.substr(0, slash));
}

struct Relationship {
  std::string type, target;
};

// Used once per call: run() fills the members in order, and later steps read what earlier ones
// stored.
class Reader {
 public:
  explicit Reader(std::string_view data, bool file_mapping = false) : data_(data), file_mapping_(file_mapping) {}

  bool run(const std::vector<std::string>* names, WorkbookRead& out, bool list_only = false);

 private:
  // Only the first failure is kept. It returns false so callers can write `return fail(...)`.
  bool fail(std::string why, WorkbookRead::Failure kind = WorkbookRead::Value) {
    if (failure_.error.empty()) failure_ = {kind, std::move(why)};
    return false;
  }

  // A part by its name as written. Only in a package whose content types or workbook part are
  // found by folding case and '\' to '/' (which openpyxl cannot read at all) are the other
  // parts looked for that way too: a package openpyxl reads gives the same parts here.
  const ZipEntry* locate(std::string_view name, bool key_part = false) {
    // The exact name is tried first. The folded lookup is used only for key parts or once the
    // package is lenient, and one folded hit on a key part makes every later lookup fold too.
    const ZipEntry* e = zip_.find(name);
    if (!e && (key_part || lenient_)) {
      e = zip_.find_folded(name);
      if (e) lenient_ = true;
    }
    return e;
  }
  // The same, without changing the mode: safe on the worker pool.
  const ZipEntry* find_part(std::string_view name) const {
    const ZipEntry* e = zip_.find(name);
    // Folds only when lenient_ was set earlier; it reads the flag but never writes it, so worker
    // threads can call it.
    return e || !lenient_ ? e : zip_.find_folded(name);
  }

  // A missing part returns true with found false, leaving each caller to decide whether absence is
  // an error. Read or encoding errors fail, and the bytes are left as UTF-8.
  bool member(std::string_view name, MemberBytes& out, bool& found, bool key_part = false) {
    const ZipEntry* e = locate(name, key_part);
    found = e != nullptr;
    if (!e) return true;
    std::string error;
    if (!zip_.read(*e, out, error)) return fail(error);
    if (!xml_to_utf8(out, error)) return fail("malformed XML in " + std::string(name) + ": " + error);
    return true;
  }

  bool content_types();
  bool relationships(const std::string& part, std::map<std::string, Relationship>& out, bool required = true);
  bool workbook();
  bool styles();

  std::string_view data_;
  bool file_mapping_ = false;
  ZipReader zip_;
  Failure failure_;
  std::string workbook_part_, strings_part_;
  bool has_strings_ = false;
  bool lenient_ = false;  // part names compared by folding (see locate)
  // part is the resolved package path; chart marks a relationship type containing "chartsheet",
  // and such sheets are listed but never read.
  struct SheetEntry {
    std::string name, state, part;
    bool chart = false;
  };
  std::vector<SheetEntry> sheets_;
  SharedStrings strings_;
  WorkbookContext ctx_;

 public:
  const Failure& failure() const { return failure_; }
};

bool Reader::content_types() {
  MemberBytes xml;
  bool found;
  if (!member("[Content_Types].xml", xml, found, true)) return false;
  if (!found) return fail("not an .xlsx workbook (no [Content_Types].xml)");
  XmlScanner x(xml, "[Content_Types].xml");
  std::vector<std::pair<std::string, std::string>> overrides;
  std::vector<std::string> defaults;
  std::string a, b;
  for (;;) {
    const XmlScanner::Tok t = x.next();
    if (t == XmlScanner::Done) break;
    // Only children of the root element, at depth 2, are looked at.
    if (t != XmlScanner::Start || x.depth() != 2) continue;
    const std::string_view local = x.name().local;
    if (local == "Override") {
      a.clear();
      b.clear();
      x.attr(Ns::None, "PartName", a);
      x.attr(Ns::None, "ContentType", b);
      overrides.emplace_back(a, b);
    } else if (local == "Default") {
      b.clear();
      x.attr(Ns::None, "ContentType", b);
      defaults.push_back(b);
    }
  }
  if (x.failed()) return fail(x.error());
  for (std::string_view type : kWorkbookTypes) {
    for (const auto& [part, ct] : overrides) {
      if (ct == type && !part.empty()) {
        // PartName starts with '/', which is cut off so the name matches zip entry names.
        workbook_part_ = part.substr(1);
        break;
      }
    }
    if (!workbook_part_.empty()) break;
  }
  // Fallback: a Default entry with a workbook type means the conventional xl/workbook.xml.
  if (workbook_part_.empty()) {
    for (std::string_view type : kWorkbookTypes)
      if (std::find(defaults.begin(), defaults.end(), type) != defaults.end()) workbook_part_ = "xl/workbook.xml";
  }
  if (workbook_part_.empty()) return fail("not an .xlsx workbook (the package holds no workbook part)");
  // Called only for its side effect: if the workbook is found only by folding, lenient_ is set
  // before any other part is looked up.
  locate(workbook_part_, true);  // decides how the other parts are looked for
  for (const auto& [part, ct] : overrides) {
    if (ct == kSharedStringsType) {
      // The first override with the shared strings type is used.
      strings_part_ = part.empty() ? part : part.substr(1);
      has_strings_ = true;
      break;
    }
  }
  return true;
}

bool Reader::relationships(const std::string& part, std::map<std::string, Relationship>& out, bool required) {
  const std::string folder = dirname(part);
  // "xl/workbook.xml" maps to "xl/_rels/workbook.xml.rels", and a part without a folder such as
  // "a.xml" maps to "_rels/a.xml.rels".
  const std::string rels = (folder.empty() ? "" : folder + "/") + "_rels/" + part.substr(folder.empty() ? 0 : folder.size() + 1) + ".rels";
  MemberBytes xml;
  bool found;
  if (!member(rels, xml, found)) return false;
  if (!found) return !required || fail("the workbook's relationships (" + rels + ") are missing");
  XmlScanner x(xml, rels);
  // Two dirname steps give the source part's folder, e.g. "xl", which relative targets are
  // resolved against.
  const std::string parent = dirname(dirname(rels));
  std::string id, type, target, mode;
  for (;;) {
    const XmlScanner::Tok t = x.next();
    if (t == XmlScanner::Done) break;
    if (t != XmlScanner::Start || x.depth() != 2 || x.name().local != "Relationship") continue;
    id.clear(), type.clear(), target.clear(), mode.clear();
    x.attr(Ns::None, "Id", id);
    x.attr(Ns::None, "Type", type);
    x.attr(Ns::None, "Target", target);
    x.attr(Ns::None, "TargetMode", mode);
    std::string resolved = target;
    // External targets are kept as written. A leading '/' is package-absolute, and others are
    // joined and normalized, so "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml".
    if (mode != "External") {
      if (!target.empty() && target[0] == '/') resolved = target.substr(1);
      else resolved = normpath(parent.empty() ? target : parent + "/" + target);
    }
    // A repeated Id replaces the earlier entry.
    out[id] = {type, resolved};
  }
  if (x.failed()) return fail(x.error());
  return true;
}

bool Reader::workbook() {
  MemberBytes xml;
  bool found;
  if (!member(workbook_part_, xml, found, true)) return false;
  if (!found) return fail("the workbook part " + workbook_part_ + " is missing");
  XmlScanner x(xml, workbook_part_);
  struct Listed {
    std::string name, state, id;
  };
  std::vector<Listed> listed;
  std::string v;
  for (;;) {
    const XmlScanner::Tok t = x.next();
    if (t == XmlScanner::Done) break;
    if (t != XmlScanner::Start || x.name().ns != Ns::Main) continue;
    const std::string_view local = x.name().local;
    if (local == "workbookPr" && x.depth() == 2) {
      // date1904 is on unless the value is empty, "false", "f" or "0".
      if (x.attr(Ns::None, "date1904", v)) ctx_.epoch_1904 = !(v.empty() || v == "false" || v == "f" || v == "0");
    } else if (local == "sheet" && x.depth() == 3) {
      Listed s;
      x.attr(Ns::None, "name", s.name);
      // A sheet without a state attribute counts as visible.
      if (!x.attr(Ns::None, "state", s.state)) s.state = "visible";
      x.attr(Ns::Rel, "id", s.id);
      listed.push_back(std::move(s));
    }
  }
  if (x.failed()) return fail(x.error());
  std::map<std::string, Relationship> rels;
  if (!relationships(workbook_part_, rels)) return false;
  std::vector<std::string> titles;
  for (Listed& s : listed) {
    // A missing r:id drops the entry, an id absent from the relationships is an error, and a
    // missing part is skipped silently.
    if (s.id.empty()) continue;  // a sheet entry without a relationship is dropped
    auto it = rels.find(s.id);
    if (it == rels.end()) return fail("sheet '" + s.name.substr(0, 40) + "' has no relationship " + s.id.substr(0, 40));
    if (!locate(it->second.target)) continue;  // a sheet whose part is missing is skipped
    // Sheet names: none of []:*?/\, and unique ignoring case (a repeated name gets the next
    // number); a sheet without a name is called "Sheet".
    if (s.name.empty()) s.name = "Sheet";
    if (s.name.find_first_of("\\*?:/[]") != std::string::npos) return fail("invalid character in the sheet name '" + s.name.substr(0, 40) + "'");
    // Folds ASCII letters only.
    auto lower = [](std::string t) {
      for (char& c : t) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      return t;
    };
    const std::string low = lower(s.name);
    bool taken = false;
    for (const std::string& n : titles) taken = taken || lower(n) == low;
    // The new name is looked for in the lowercased, comma-joined earlier titles, and up to 12
    // digits after each hit are read. The highest number plus one is appended: with "Data" and
    // "data1" taken, "DATA" finds 0 and 1 and becomes "DATA2". Hits inside longer names count too.
    if (taken) {
      std::string joined;
      for (size_t k = 0; k < titles.size(); ++k) joined += (k ? "," : "") + titles[k];
      joined = lower(joined);
      long highest = 0;
      for (size_t at = joined.find(low); at != std::string::npos; at = joined.find(low, at)) {
        size_t e = at + low.size();
        size_t d = e;
        while (d < joined.size() && joined[d] >= '0' && joined[d] <= '9' && d - e < 12) ++d;
        if (d > e) highest = std::max(highest, std::stol(joined.substr(e, d - e)));
        at = d > at ? d : at + 1;
      }
      s.name += std::to_string(highest + 1);
    }
    titles.push_back(s.name);
    sheets_.push_back({s.name, s.state, it->second.target, it->second.type.find("chartsheet") != std::string::npos});
  }
  return true;
}

bool Reader::styles() {
  MemberBytes xml;
  bool found;
  if (!member("xl/styles.xml", xml, found)) return false;
  // Without the part, or without any xf in cellXfs, every style index maps to this one plain
  // shape.
  ctx_.styles.assign(1, NumberShape::Plain);  // without cell formats: one plain format
  if (!found) return true;
  XmlScanner x(xml, "xl/styles.xml");
  std::map<long, std::string> custom;
  std::vector<long> xf_ids;
  std::string v, code;
  int in_xfs = 0, in_fmts = 0;
  for (;;) {
    const XmlScanner::Tok t = x.next();
    if (t == XmlScanner::Done) break;
    // A section flag is dropped at an end tag whose depth is below the section's, so xf or numFmt
    // elements elsewhere are not picked up.
    if (t == XmlScanner::End) {
      if (in_xfs && x.depth() < in_xfs) in_xfs = 0;
      if (in_fmts && x.depth() < in_fmts) in_fmts = 0;
      continue;
    }
    if (t != XmlScanner::Start) continue;
    const std::string_view local = x.name().local;
    if (x.depth() == 2 && local == "cellXfs") in_xfs = 2;
    else if (x.depth() == 2 && local == "numFmts") in_fmts = 2;
    else if (in_xfs && x.depth() == 3 && local == "xf") {
      long id = 0;
      if (x.attr(Ns::None, "numFmtId", v)) {
        char* end = nullptr;
        id = std::strtol(v.c_str(), &end, 10);
        // A malformed id on an xf fails the read, while a malformed one on a numFmt is only
        // ignored.
        if (v.empty() || *end) return fail("invalid number format id in xl/styles.xml");
      }
      xf_ids.push_back(id);
    } else if (in_fmts && x.depth() == 3 && local == "numFmt") {
      if (x.attr(Ns::None, "numFmtId", v) && x.attr(Ns::None, "formatCode", code)) {
        char* end = nullptr;
        const long id = std::strtol(v.c_str(), &end, 10);
        if (!v.empty() && !*end) custom[id] = code;
      }
    }
  }
  if (x.failed()) return fail(x.error());
  if (xf_ids.empty()) return true;
  ctx_.styles.clear();
  // One shape per xf in document order, so a cell's style index selects its shape; a custom code
  // with the xf's id wins over the built-in one, and an xf without numFmtId uses 0.
  for (long id : xf_ids) {
    auto it = custom.find(id);
    ctx_.styles.push_back(it != custom.end() ? format_shape(it->second) : builtin_shape(id));
  }
  return true;
}

bool looks_encrypted(std::string_view data) {
  // An encrypted workbook is an OLE compound file holding an "EncryptedPackage" stream.
  static const char kOle[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  // The signature is checked first; then the whole buffer is searched for the UTF-16LE stream
  // name.
  if (data.size() < 8 || std::memcmp(data.data(), kOle, 8) != 0) return false;
  static const char kName[] = "E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0";
  return std::string_view(data).find(std::string_view(kName, sizeof kName - 1)) != std::string_view::npos;
}

bool Reader::run(const std::vector<std::string>* names, WorkbookRead& out, bool list_only) {
  // Encryption is tested before the plain compound-file check, so encrypted files get their own
  // message.
  if (looks_encrypted(data_)) return fail("encrypted workbook: not supported");
  if (data_.size() >= 8 && std::memcmp(data_.data(), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) == 0)
    return fail("not an .xlsx workbook (an OLE compound file, such as a legacy .xls workbook)");
  std::string error;
  if (!zip_.open(data_, error)) return fail(error == "not a zip archive" ? "not an .xlsx workbook (not a zip archive)" : error);
  zip_.set_file_mapping(file_mapping_);
  for (const ZipEntry& e : zip_.entries())
    if (e.encrypted()) return fail("encrypted workbook: not supported");
  if (!content_types()) return false;
  // Listing stops after the workbook part: shared strings, styles and sheets are never read.
  if (list_only) {
    if (!workbook()) return false;
    for (const SheetEntry& s : sheets_)
      if (!s.chart) out.names.push_back(s.name);
    return true;
  }
  if (has_strings_) {
    MemberBytes xml;
    bool found;
    if (!member(strings_part_, xml, found)) return false;
    if (!found) return fail("the shared strings part " + strings_part_ + " is missing");
    if (!strings_.parse(xml, error)) return fail(error);
  }
  // Sheets read the strings, date system and styles through ctx_, so all three must be in place
  // before any sheet is read.
  ctx_.strings = &strings_;
  if (!workbook()) return false;
  if (!styles()) return false;

  // The sheets to read, in the order to return them.
  std::vector<const SheetEntry*> chosen;
  // Names must match exactly. Requested names pick sheets in the caller's order, and a name given
  // twice is read twice.
  if (names) {
    for (const std::string& n : *names) {
      const SheetEntry* hit = nullptr;
      for (const SheetEntry& s : sheets_)
        if (s.name == n) hit = &s;
      if (!hit) return fail("Worksheet " + n + " does not exist.", WorkbookRead::Key);
      if (hit->chart) return fail("sheet '" + n + "' is a chart sheet, not a worksheet");
      chosen.push_back(hit);
    }
  } else {
    for (const SheetEntry& s : sheets_)
      if (!s.chart) chosen.push_back(&s);
  }

  const size_t n = chosen.size();
  std::vector<SheetCells> parsed(n);
  std::vector<std::string> errors(n);
  // The total compressed size of the chosen parts decides whether the pool is used: more than one
  // sheet and over 262,144 bytes.
  uint64_t total = 0;
  for (const SheetEntry* s : chosen)
    if (const ZipEntry* e = find_part(s->part)) total += e->compressed;
  // Each call writes only parsed[i] and errors[i] and looks parts up through find_part, so calls
  // can run on separate threads.
  auto read_one = [&](size_t i) {
    const SheetEntry& s = *chosen[i];
    MemberBytes xml;
    std::string err;
    const ZipEntry* e = find_part(s.part);
    if (e) {
      const Streamed how = read_sheet_streamed(zip_, *e, s.part, ctx_, parsed[i], err);
      if (how == Streamed::ZipError) {
        errors[i] = err;
        return;
      }
      // The streamed reader either finished the sheet or failed in the zip; any other result falls
      // through to reading the whole part and parsing it in memory.
      if (how == Streamed::Read) {
        if (!parsed[i].error.empty()) errors[i] = parsed[i].error;
        return;
      }
    }
    if (!e || !zip_.read(*e, xml, err)) {
      errors[i] = err.empty() ? "sheet part missing" : err;
      return;
    }
    if (!xml_to_utf8(xml, err)) {
      errors[i] = "malformed XML in " + s.part + ": " + err;
      return;
    }
    // Lets read_sheet get a fresh UTF-8 copy of the part. It returns false if either the read or
    // the conversion fails.
    auto reload = [&](MemberBytes& again) {
      std::string e2;
      return zip_.read(*e, again, e2) && xml_to_utf8(again, e2);
    };
    read_sheet(xml, s.part, ctx_, parsed[i], reload);

    if (!parsed[i].error.empty()) errors[i] = parsed[i].error;
  };
  // Sheets go to the worker pool when there is more than one and enough data to share.
  if (n > 1 && total > (256u << 10)) {
    pool::detail::run(n, read_one);
  } else {
    for (size_t i = 0; i < n; ++i) read_one(i);
  }
  // The error reported belongs to the first failing sheet in chosen order, not to the first one
  // that failed in time.
  for (size_t i = 0; i < n; ++i)
    if (!errors[i].empty()) return fail("sheet '" + chosen[i]->name.substr(0, 60) + "': " + errors[i]);
  // Hyperlinks give their text to the cells without a value (their targets come from each
  // sheet's own relationships, which a sheet without links does not need).
  for (size_t i = 0; i < n; ++i) {
    if (parsed[i].links.empty()) continue;
    std::map<std::string, Relationship> rels;
    if (!relationships(chosen[i]->part, rels, false)) return false;
    std::map<std::string, std::string> targets;
    for (auto& [id, rel] : rels) targets.emplace(id, std::move(rel.target));
    apply_links(parsed[i].links, targets, parsed[i].merges, parsed[i].uncached, parsed[i].cells);
  }
  out.sheets.reserve(n);
  // make_snapshot_sheet takes over the cells' counts and leaves each list empty.
  for (size_t i = 0; i < n; ++i)
    out.sheets.push_back(make_snapshot_sheet(chosen[i]->name, chosen[i]->state, parsed[i].cells, std::move(parsed[i].merges)));
  return true;
}

}  // namespace

WorkbookRead read_workbook(std::string_view data, const std::vector<std::string>* names, bool file_mapping) {
  WorkbookRead out;
  Reader reader(data, file_mapping);
  // Partial results are cleared. A false return that recorded no kind is still reported as Value,
  // so failure is never None after a failed run.
  if (!reader.run(names, out)) {
    out.sheets.clear();
    out.failure = reader.failure().kind;
    out.error = reader.failure().error;
    if (out.failure == WorkbookRead::None) out.failure = WorkbookRead::Value;
  }
  return out;
}

WorkbookRead list_worksheets(std::string_view data) {
  WorkbookRead out;
  Reader reader(data);
  // Runs in listing mode without file mapping; the names leave out chart sheets and are cleared on
  // failure.
  if (!reader.run(nullptr, out, true)) {
    out.names.clear();
    out.failure = reader.failure().kind == WorkbookRead::None ? WorkbookRead::Value : reader.failure().kind;
    out.error = reader.failure().error;
  }
  return out;
}

}  // namespace tbx::xlsx
