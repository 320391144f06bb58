#pragma once
// A workbook: an ordered list of shared sheets that only grows.
#include <cstdint>
#include <string_view>
#include <vector>

#include "structs/sheet.hpp"

namespace tbx {

class Book : public Shared<Book> {
 public:
  SheetHandle add_sheet(std::string_view name, std::string_view state);
  // Appends a copy of `src` (of this or any other book) named "Sheet N", N = count + 1.
  SheetHandle copy_sheet(const Sheet& src);
  SheetHandle sheet_at(int32_t idx) const;
  SheetHandle sheet_named(std::string_view name) const;
  const std::vector<SheetHandle>& sheets() const noexcept { return sheets_; }
  size_t count() const noexcept { return sheets_.size(); }

 private:
  std::vector<SheetHandle> sheets_;
};

using BookHandle = Handle<Book>;

}  // namespace tbx
