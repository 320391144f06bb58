#pragma once
// A pull scanner of the XML that spreadsheet packages hold: start and end tags, character data
// (CDATA sections included), comments and processing instructions skipped, namespace prefixes
// resolved to the handful of namespaces the reader looks for. Entities are the five predefined
// ones and character references; a document type declaration is refused, so no DTD or entity
// definition is ever processed. Line ends in text become "\n", white space in attribute values
// a space, as an XML parser reports them. The input must be valid UTF-8 (checked first).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tbx::xlsx {

enum class Ns : uint8_t { None, Main, Rel, PkgRel, ContentTypes, Other };

struct XmlName {
  Ns ns;
  std::string_view local;
  bool is(Ns n, std::string_view l) const noexcept { return ns == n && local == l; }
};

class XmlScanner {
 public:
  enum Tok : uint8_t { Start, End, Text, Done };

  // `what` names the part in error messages; `validated`: the caller has checked that `src`
  // is valid UTF-8.
  XmlScanner(std::string_view src, std::string_view what, bool validated = false);

  // The next token; Done at the end of the document or on an error (error() non-empty).
  Tok next();
  const std::string& error() const noexcept { return error_; }
  bool failed() const noexcept { return !error_.empty(); }

  // Of a Start or End token: the element's name. Of a Start token: whether it closed itself
  // (an End token follows at once) and its depth (the root is 1).
  XmlName name() const noexcept { return name_; }
  int depth() const noexcept { return depth_; }

  // Of a Start token: the value of an attribute (decoded), or false when absent. Unprefixed
  // attribute names have no namespace.
  bool attr(Ns ns, std::string_view local, std::string& out);
  // The raw bytes of an unprefixed attribute's value, when they need no decoding (no '&' and
  // no white space other than ' '); false when absent or when it needs attr().
  bool attr_raw(std::string_view local, std::string_view& out) const noexcept;

  // Of a Text token: its characters, decoded.
  std::string_view text();
  // Of a Text token: whether its raw bytes need decoding (an entity, a '\r' or a CDATA section).
  // When not, text() is a view of the source.

  // Skips the rest of the current element (after its Start token) up to and including its End.
  void skip_element();

  // Appends the decoded character data of the current element (after its Start token) that
  // comes before its first child element or its end, and consumes the element whole; child
  // elements are skipped. What an ElementTree element's .text holds.
  void element_text(std::string& out);

  // A cell in its usual form, read in one step: <c> (with `prefix`, the prefix of the row that
  // holds it) with attributes r, s and t (others are ignored) and at most one child: a <v>
  // holding plain text, or an inline string <is> of one plain <t>. Whether one was read; when
  // not, nothing was consumed and next() reads on. Values are views of the source (no entity,
  // no line end to normalise).
  struct PlainCell {
    std::string_view r, s, t, v, is;
    bool has_r, has_s, has_t, has_v, has_is;
  };
  bool plain_cell(std::string_view prefix, PlainCell& out) noexcept;
  // The end tag of the innermost open element written plainly ("</" its qualified name ">",
  // after white space only), read in one step as the End token that next() would give; `name`
  // is that element's resolved name. Whether one was read; when not, nothing was consumed.
  bool plain_end(const XmlName& name) noexcept;
  // A start tag named `qname` (which resolves to `name` where the scanner stands: a sibling of
  // an element just read), after white space only, that declares no
  // namespace, read as the Start token that next() would give. Whether one was read; when not,
  // nothing was consumed, unless its attributes are malformed (failed() tells, as next() would).
  bool plain_start(std::string_view qname, const XmlName& name);
  // The qualified name of the innermost open element (after a Start token).
  std::string_view qname() const noexcept { return open_.empty() ? std::string_view() : open_.back(); }

  size_t offset() const noexcept { return pos_; }
  // Where the tag of the last Start token began.
  size_t tag_start() const noexcept { return tag_start_; }
  // Undoes the Start token just read: the scanner stands before its tag again.
  void unread_start() noexcept;
  // Moves to `pos`, keeping the open elements and namespace bindings: for reading a stretch of
  // a document that starts at a tag with the same elements open as here.
  void seek(size_t pos) noexcept { pos_ = pos; }
  // The source becomes its buffer's first `size` bytes (more or fewer than before): for a
  // document read while the rest of it is still being written after it.
  void resize_source(size_t size) noexcept { src_ = std::string_view(src_.data(), size); }
  size_t open_count() const noexcept { return open_.size(); }
  bool fail(std::string why);

 private:
  struct Binding {
    std::string_view prefix;
    Ns ns;
    int depth;
  };
  bool start_tag();
  bool end_tag();
  bool resolve(std::string_view qname, bool element, XmlName& out) noexcept;
  bool decode(std::string_view raw, bool attribute, std::string& out);
  bool scan_attrs();

  std::string_view src_;
  std::string what_;
  size_t pos_ = 0;
  std::string error_;
  Tok tok_ = Done;
  XmlName name_{Ns::None, {}};
  int depth_ = 0;
  size_t tag_start_ = 0;
  bool pending_end_ = false;
  bool root_seen_ = false;
  std::vector<Binding> bindings_;
  // Attributes of the current start tag: raw name and raw value.
  struct Attr {
    std::string_view qname, raw;
  };
  std::vector<Attr> attrs_;
  std::vector<std::string_view> open_;  // qualified names of the open elements
  // Text token state.
  std::string_view text_raw_;
  bool text_plain_ = true;
  std::string text_buf_;
};

// Whether `s` is valid UTF-8 (no surrogates, no overlong forms, nothing beyond U+10FFFF).
bool valid_utf8(std::string_view s) noexcept;

}  // namespace tbx::xlsx
