#pragma once
// A finder: the ordered list of snapshot sheets made from the worksheets Python code handed
// over. Never changed after it is made, so any thread reads it.
#include <vector>

#include "structs/sheet.hpp"

namespace tbx {

class Finder : public Shared<Finder> {
 public:
  explicit Finder(std::vector<SheetHandle> sheets) : sheets_(std::move(sheets)) {}
  const std::vector<SheetHandle>& sheets() const noexcept { return sheets_; }

 private:
  const std::vector<SheetHandle> sheets_;
};

using FinderHandle = Handle<Finder>;

}  // namespace tbx
