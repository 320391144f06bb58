#pragma once
// Writing an Arrow stream of record batches (a data frame) into a sheet: an optional header row
// of the column names, then one sheet row per frame row, one sheet column per frame column.
#include <cstdint>

#include "arrow/c_data.hpp"
#include "arrow/column.hpp"
#include "structs/sheet.hpp"

namespace tbx::arrow {

struct FramePlace {
  uint32_t row = 1;  // the header's row (or the first data row's without a header)
  uint16_t col = 1;  // the first column's
  bool header = true;
};

struct FrameResult {
  uint64_t rows = 0;  // sheet rows covered: the frame's rows, plus one for the header
  Error error;
};

// Reads the whole stream (which it releases, as it does every schema and batch it takes from
// it), checks every type and every chunk, and only then writes: an error writes nothing. A
// stream whose schema is not a struct is read as a single column named by its field.
FrameResult write_frame(OwnedStream stream, Sheet& sheet, const FramePlace& place);

}  // namespace tbx::arrow
