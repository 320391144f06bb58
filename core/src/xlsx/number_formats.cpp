#include "xlsx/number_formats.hpp"

#include <string>

namespace tbx::xlsx {
namespace {

// The first section of a format code (up to the first ';').
std::string_view first_section(std::string_view code) noexcept {
  const size_t semi = code.find(';');
  return semi == std::string_view::npos ? code : code.substr(0, semi);
}

bool starts_with(std::string_view s, size_t at, std::string_view p) noexcept {
  return s.size() >= at + p.size() && s.compare(at, p.size(), p) == 0;
}

// Whether a date or time token shows: quoted literals ("...", ending at the next quote on the
// same line) and bracketed parts other than [h], [hh], [m], [mm], [s], [ss] are dropped first;
// a token letter counts unless the character before it (after dropping) is '_' or '\'.
bool has_date_token(std::string_view code) {
  std::string kept;
  kept.reserve(code.size());
  for (size_t i = 0; i < code.size();) {
    const char c = code[i];
    if (c == '"') {
      size_t j = i + 1;
      while (j < code.size() && code[j] != '"' && code[j] != '\n') ++j;
      if (j < code.size() && code[j] == '"') {
        i = j + 1;
        continue;
      }
    } else if (c == '[') {
      const bool elapsed = starts_with(code, i + 1, "h]") || starts_with(code, i + 1, "hh]") ||
                           starts_with(code, i + 1, "m]") || starts_with(code, i + 1, "mm]") ||
                           starts_with(code, i + 1, "s]") || starts_with(code, i + 1, "ss]");
      if (!elapsed) {
        const size_t j = code.find(']', i + 1);
        if (j != std::string_view::npos) {
          i = j + 1;
          continue;
        }
      }
    }
    kept.push_back(c);
    ++i;
  }
  for (size_t i = 0; i < kept.size(); ++i) {
    switch (kept[i]) {
      case 'd': case 'm': case 'h': case 'y': case 's':
      case 'D': case 'M': case 'H': case 'Y': case 'S':
        if (i == 0 || (kept[i - 1] != '_' && kept[i - 1] != '\\')) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

// Whether an elapsed-time part shows: [h], [hh], [m], [mm], [s] or [ss], in any case.
bool has_elapsed(std::string_view code) noexcept {
  auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  for (size_t i = 0; i + 2 < code.size(); ++i) {
    if (code[i] != '[') continue;
    const char a = lower(code[i + 1]);
    if (a != 'h' && a != 'm' && a != 's') continue;
    if (code[i + 2] == ']') return true;
    if (i + 3 < code.size() && lower(code[i + 2]) == a && code[i + 3] == ']') return true;
  }
  return false;
}

}  // namespace

NumberShape format_shape(std::string_view code) noexcept {
  const std::string_view first = first_section(code);
  // A duration format is read as one only when it also shows as a date or time.
  if (!has_date_token(first)) return NumberShape::Plain;
  return has_elapsed(first) ? NumberShape::Duration : NumberShape::Date;
}

NumberShape builtin_shape(long id) noexcept {
  if (id == 46) return NumberShape::Duration;
  if ((id >= 14 && id <= 22) || id == 45 || id == 47) return NumberShape::Date;
  return NumberShape::Plain;
}

}  // namespace tbx::xlsx
