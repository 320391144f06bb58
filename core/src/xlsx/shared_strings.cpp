/*
 * Reads the shared string table into one string, `data_`, with `offsets_` marking where each
 * string ends. offsets_ starts at 0 and gains one end per <si>, so string i spans offsets_[i] to
 * offsets_[i + 1]. rich_text gathers the plain text of each <si>; parse then drops every "x005F_"
 * from it before appending.
 */
#include "xlsx/shared_strings.hpp"

#include "xlsx/xml_scan.hpp"

namespace tbx::xlsx {

void rich_text(XmlScanner& xml, std::string& out) {
  // d is the depth of the element whose Start was just read; its End brings the depth back to d -
  // 1.
  const int d = xml.depth();
  std::string plain;
  bool has_plain = false;
  std::string runs, run_t, piece;
  bool run_has_t = false;
  for (;;) {
    const XmlScanner::Tok t = xml.next();
    // When the input ends before the element closes, nothing is appended; the scanner's state
    // tells parse what happened.
    if (t == XmlScanner::Done) return;
    if (t == XmlScanner::End && xml.depth() == d - 1) break;
    if (t != XmlScanner::Start) continue;
    const std::string_view local = xml.name().local;
    if (xml.depth() == d + 1 && local == "t") {
      piece.clear();
      xml.element_text(piece);
      // Each later direct <t> replaces the one before, and an empty one clears it.
      plain = piece;
      // An element without text has none (not an empty text): it adds nothing.
      has_plain = !piece.empty();
    } else if (xml.depth() == d + 1 && local == "r") {
      run_t.clear();
      run_has_t = false;
      const int rd = xml.depth();
      for (;;) {
        const XmlScanner::Tok u = xml.next();
        if (u == XmlScanner::Done) return;
        if (u == XmlScanner::End && xml.depth() == rd - 1) break;
        if (u == XmlScanner::Start) {
          if (xml.depth() == rd + 1 && xml.name().local == "t") {
            piece.clear();
            xml.element_text(piece);
            run_t = piece;
            run_has_t = !piece.empty();
          } else {
            // Other children of a run, such as its properties, are skipped whole.
            xml.skip_element();
          }
        }
      }
      if (run_has_t) runs += run_t;
    } else {
      xml.skip_element();
    }
  }
  // The direct text comes first, then the runs, whatever their order in the source.
  if (has_plain) out += plain;
  out += runs;
}

bool SharedStrings::parse(std::string_view src, std::string& error) {
  XmlScanner xml(src, "the shared strings");
  data_.clear();
  // The leading 0 makes size() the count of <si> elements read.
  offsets_.assign(1, 0);
  std::string text;
  for (;;) {
    const XmlScanner::Tok t = xml.next();
    if (t == XmlScanner::Done) break;
    if (t == XmlScanner::Start && xml.name().is(Ns::Main, "si")) {
      text.clear();
      rich_text(xml, text);
      // "_x005F_" is how the format escapes an underscore that starts an escape-like text: its
      // "x005F_" goes.
      size_t from = 0;
      // Example: "a_x005F_x0041_" has "x005F_" at 2, so "a_" is kept, the search resumes at 8, and
      // "a_x0041_" is stored.
      for (;;) {
        const size_t at = text.find("x005F_", from);
        if (at == std::string::npos) {
          data_.append(text, from);
          break;
        }
        data_.append(text, from, at - from);
        from = at + 6;
      }
      offsets_.push_back(data_.size());
    }
  }
  if (xml.failed()) {
    error = xml.error();
    return false;
  }
  return true;
}

}  // namespace tbx::xlsx
