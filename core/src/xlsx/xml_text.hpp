#pragma once
// Texts in spreadsheet XML: the XML escapes, and the _xHHHH_ escapes that spreadsheet readers
// undo in cell, comment and author texts. XML 1.0 cannot hold most control characters (nor
// U+FFFE and U+FFFF) even as character references, so those travel as _xHHHH_; a text that
// already holds something shaped like _xHHHH_ has the underscore that starts it written as
// _x005F_, so that a reader gives back the text unchanged. Every underscore is looked at on
// its own: in "_x005F_x0000_" both sequences are escaped although they share an underscore.
#include <cstdint>
#include <string_view>

#include "json/buffer.hpp"

namespace tbx::xlsx {

using Buffer = json::Buffer;

// What a text needs besides being copied.
enum TextNeeds : unsigned {
  kPlain = 0,
  kEntities = 1,   // '&', '<' or '>': XML entities only
  kCodes = 2,      // _xHHHH_ escapes (a control character, U+FFFE/U+FFFF, or a literal _xHHHH_)
  kPreserve = 4,   // leading or trailing white space: xml:space="preserve"
};

// Scans a text (eight bytes at a time) for what it needs.
unsigned text_needs(std::string_view s) noexcept;

// Character data of an element: entities for '&', '<', '>'; _xHHHH_ for the characters XML
// cannot hold and for carriage returns (which XML readers turn into line feeds); _x005F_ before
// every literal _xHHHH_.
void put_text(Buffer& out, std::string_view s) noexcept;

// The same text escapes where `needs` (from text_needs) says they are needed, else a copy.
void put_text(Buffer& out, std::string_view s, unsigned needs) noexcept;

// A sheet name as an attribute value inside double quotes: the XML escapes plus '"' and the
// white space characters that attribute normalisation would turn into blanks; characters XML
// cannot hold as _xHHHH_, but a literal _xHHHH_ left as it is, since readers take sheet names
// as written.
void put_name(Buffer& out, std::string_view s) noexcept;

// Character data with the XML escapes only (formulas: their text is the formula, and a reader
// undoes no _xHHHH_ there). Characters XML cannot hold become _xHHHH_ all the same, since the
// file must stay well-formed.
void put_formula(Buffer& out, std::string_view s) noexcept;

}  // namespace tbx::xlsx
