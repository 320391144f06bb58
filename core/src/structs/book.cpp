/*
 * Appends new or copied sheets to the book's list and finds them by index or by exact name,
 * returning an empty handle when none matches.
 */
#include "structs/book.hpp"

#include <string>

namespace tbx {

SheetHandle Book::add_sheet(std::string_view name, std::string_view state) {
  auto s = SheetHandle::adopt(new Sheet(name, state));
  sheets_.push_back(s);
  return s;
}

SheetHandle Book::copy_sheet(const Sheet& src) {
  SheetHandle copy = src.copy();
  copy->set_name("Sheet " + std::to_string(sheets_.size() + 1));
  sheets_.push_back(copy);
  return copy;
}

SheetHandle Book::sheet_at(int32_t idx) const {
  if (idx < 0 || static_cast<size_t>(idx) >= sheets_.size()) return {};
  return sheets_[static_cast<size_t>(idx)];
}

SheetHandle Book::sheet_named(std::string_view name) const {
  // Scans in list order, so when two sheets share a name the earlier one is returned.
  for (const SheetHandle& s : sheets_)
    if (s->name() == name) return s;
  return {};
}

}  // namespace tbx
