#pragma once
// XML parts in encodings other than UTF-8, as some producers write them: UTF-16 (either byte
// order, with or without a byte order mark), ISO-8859-1, windows-1252 and US-ASCII, rewritten
// as UTF-8 with a declaration that says so. A part in UTF-8 is left untouched, at the cost of a
// look at its first bytes.
#include <string>
#include <string_view>

#include "xlsx/zip_reader.hpp"

namespace tbx::xlsx {

// False, with `error` set, when the part names an encoding not read here or its bytes are not
// valid in the encoding it names.
bool xml_to_utf8(MemberBytes& xml, std::string& error);

// Whether a part that begins with `head` is surely one that xml_to_utf8 leaves untouched; false
// when it may not be (or `head` is too short to tell).
bool utf8_as_is(std::string_view head) noexcept;

}  // namespace tbx::xlsx
