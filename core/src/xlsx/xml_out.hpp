#pragma once
// Small pieces of XML output that the parts of the file share: literals, numbers and A1
// references written into a buffer, and the texts that start every part.
#include <charconv>
#include <cstring>
#include <string_view>

#include "structs/value.hpp"
#include "utils/coords.hpp"
#include "xlsx/xml_text.hpp"

namespace tbx::xlsx {

inline constexpr std::string_view kXmlHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
inline constexpr std::string_view kMainNs =
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kPackageRelNs =
    "http://schemas.openxmlformats.org/package/2006/relationships";

// Writes a string literal at p, in room already reserved; returns its end.
template <size_t N>
inline char* lit(char* p, const char (&s)[N]) noexcept {
  std::memcpy(p, s, N - 1);
  return p + N - 1;
}

template <class I>
inline char* put_int(char* p, I v) noexcept {
  return std::to_chars(p, p + 24, v).ptr;
}

inline void put_number(Buffer& out, double v) {
  char* p = out.room(kMaxNumberText);
  out.commit(format_number_json(v, p));
}

template <class I>
inline void put_integer(Buffer& out, I v) {
  char* p = out.room(24);
  out.advance_to(put_int(p, v));
}

inline void put_ref(Buffer& out, uint32_t row, uint16_t col) {
  char* p = out.room(kMaxLetterCoordinate);
  out.commit(format_letter_coordinate(row, col, p));
}

}  // namespace tbx::xlsx
