#pragma once
// The workbook's shared string table, parsed once: every string cell of every sheet refers to
// it by index. Rich text is its plain text: the string's own text followed by the text of each
// run (phonetic runs left out).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tbx::xlsx {

class SharedStrings {
 public:
  // Parses the part's XML. False with `error` set when it is malformed.
  bool parse(std::string_view xml, std::string& error);
  size_t size() const noexcept { return offsets_.empty() ? 0 : offsets_.size() - 1; }
  // String i (0 <= i < size()).
  std::string_view operator[](size_t i) const noexcept {
    return std::string_view(data_).substr(offsets_[i], offsets_[i + 1] - offsets_[i]);
  }

 private:
  std::string data_;
  std::vector<size_t> offsets_;
};

class XmlScanner;

// The plain text of a rich text element (a shared string or an inline string), read after its
// Start token up to and including its End: the text of its last direct <t> child, then for each
// direct <r> child the text of its last <t> child (children matched by local name).
void rich_text(XmlScanner& xml, std::string& out);

}  // namespace tbx::xlsx
