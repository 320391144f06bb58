#include "arrow/frame.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "utils/unicode.hpp"

namespace tbx::arrow {
namespace {

Error stream_error(ArrowArrayStream& s, int code, std::string_view doing) {
  std::string m = "the frame's Arrow stream failed while ";
  m += doing;
  m += " (error ";
  m += std::to_string(code);
  m += ")";
  const char* detail = s.get_last_error ? s.get_last_error(&s) : nullptr;
  if (detail && *detail) {
    m += ": ";
    m += std::string_view(detail).substr(0, 500);
  }
  return {ErrorKind::Stream, std::move(m)};
}

struct Column {
  std::string name;  // as the header shows it
  std::string what;  // how messages name it: "column 2 ('price')"
  ColumnType type;
};

// The columns of a stream: the children of a struct, or the stream's one field.
Error read_columns(const ArrowSchema& schema, bool as_struct, std::vector<Column>& out) {
  const int64_t n = as_struct ? schema.n_children : 1;
  if (n < 0 || (n > 0 && as_struct && !schema.children))
    return value_error("the frame's schema lists its columns wrongly");
  out.resize(static_cast<size_t>(n));
  for (int64_t j = 0; j < n; ++j) {
    const ArrowSchema* f = as_struct ? schema.children[j] : &schema;
    if (!f) return value_error("the frame's schema lists its columns wrongly");
    Column& c = out[static_cast<size_t>(j)];
    c.name = f->name ? f->name : "";
    c.what = "column " + std::to_string(j + 1) + " ('" + c.name.substr(0, 100) + "')";
    if (!unicode::valid_utf8(c.name))
      return value_error("the name of column " + std::to_string(j + 1) + " is not valid UTF-8");
    if (Error e = parse_type(*f, c.what, c.type)) return e;
  }
  return {};
}

// One batch as the columns' chunks: the array of each column and where its rows start.
struct Batch {
  OwnedArray array;
  int64_t length = 0;
  const void* row_validity = nullptr;  // a struct's own nulls (whole rows), rarely present
  int64_t row_start = 0;
  std::vector<const ArrowArray*> columns;
  std::vector<int64_t> starts;
};

Error shape_batch(Batch& b, bool as_struct, size_t n_columns) {
  const ArrowArray& a = *b.array;
  if (a.length < 0 || a.offset < 0) return value_error("a batch of the frame has a negative length");
  b.length = a.length;
  if (!as_struct) {
    // The column is the batch itself: pointed at once the batch has its place in the list.
    b.starts.assign(1, a.offset);
    return {};
  }
  if (a.n_children != static_cast<int64_t>(n_columns) || (n_columns && !a.children))
    return value_error("a batch of the frame does not have the columns its schema lists");
  if (a.null_count != 0 && a.n_buffers > 0 && a.buffers && a.buffers[0]) {
    b.row_validity = a.buffers[0];
    b.row_start = a.offset;
  }
  b.columns.resize(n_columns);
  b.starts.resize(n_columns);
  for (size_t j = 0; j < n_columns; ++j) {
    const ArrowArray* c = a.children[j];
    if (!c || c->length < 0 || c->offset < 0 || c->length < a.offset + a.length)
      return value_error("column " + std::to_string(j + 1) +
                         " of a batch of the frame is shorter than the batch");
    b.columns[j] = c;
    // A struct's offset applies to its children as well.
    b.starts[j] = c->offset + a.offset;
  }
  return {};
}

}  // namespace

FrameResult write_frame(OwnedStream stream, Sheet& sheet, const FramePlace& place) {
  FrameResult result;
  ArrowArrayStream& s = *stream.get();
  if (!s.get_schema || !s.get_next) {
    result.error = value_error("the frame's Arrow stream has no functions");
    return result;
  }
  OwnedSchema schema;
  if (int rc = s.get_schema(&s, schema.get())) {
    schema->release = nullptr;  // a failed call hands over nothing to release
    result.error = stream_error(s, rc, "giving its schema");
    return result;
  }
  if (!schema.live() || !schema->format) {
    result.error = value_error("the frame's Arrow stream gave no schema");
    return result;
  }
  const bool as_struct = std::string_view(schema->format) == "+s";
  std::vector<Column> columns;
  if ((result.error = read_columns(*schema, as_struct, columns))) return result;

  // Every batch, kept until the end: nothing is written before all of them have been checked.
  std::vector<Batch> batches;
  uint64_t total = 0;
  for (;;) {
    Batch b;
    if (int rc = s.get_next(&s, b.array.get())) {
      b.array->release = nullptr;  // a failed call hands over nothing to release
      result.error = stream_error(s, rc, "giving a batch");
      return result;
    }
    if (!b.array.live()) break;  // the end of the stream
    if ((result.error = shape_batch(b, as_struct, columns.size()))) return result;
    total += static_cast<uint64_t>(b.length);
    batches.push_back(std::move(b));
  }
  if (!as_struct)
    for (Batch& b : batches) b.columns.assign(1, b.array.get());

  const uint64_t header_rows = place.header ? 1 : 0;
  result.rows = header_rows + total;
  if (!columns.empty() && place.col + (columns.size() - 1) > UINT16_MAX) {
    result.error = {ErrorKind::Overflow,
                    "the frame's " + std::to_string(columns.size()) + " columns from column " +
                        std::to_string(place.col) + " reach beyond the last column (65535)"};
    return result;
  }
  if (result.rows > 0 && place.row + (result.rows - 1) > UINT32_MAX) {
    result.error = {ErrorKind::Overflow,
                    "the frame's " + std::to_string(result.rows) + " rows from row " +
                        std::to_string(place.row) + " reach beyond the last row (4294967295)"};
    return result;
  }

  uint64_t first_row = place.row + header_rows;
  for (const Batch& b : batches) {
    for (size_t j = 0; j < columns.size(); ++j) {
      if ((result.error = check_chunk(columns[j].type, *b.columns[j], b.starts[j], b.length,
                                      columns[j].what, first_row)))
        return result;
    }
    first_row += static_cast<uint64_t>(b.length);
  }

  // Writing: the header, then each batch in blocks of rows, decoded column by column into a
  // row-major block (cells are filed in reading order, which keeps the sheet's own order).
  const size_t n_cols = columns.size();
  if (n_cols == 0) return result;
  size_t more = static_cast<size_t>(total) * n_cols;
  if (place.header) {
    std::vector<PlacedValue> head(n_cols);
    for (size_t j = 0; j < n_cols; ++j) {
      head[j].row = place.row;
      head[j].col = static_cast<uint16_t>(place.col + j);
      head[j].set_text(columns[j].name);
    }
    sheet.put_values(head, more);
  }
  const size_t block_rows = std::max<size_t>(1, 8192 / n_cols);
  std::vector<PlacedValue> block(block_rows * n_cols);
  uint64_t row = place.row + header_rows;
  for (const Batch& b : batches) {
    for (int64_t r0 = 0; r0 < b.length; r0 += static_cast<int64_t>(block_rows)) {
      const int64_t count = std::min<int64_t>(static_cast<int64_t>(block_rows), b.length - r0);
      PlacedValue* out = block.data();
      for (int64_t k = 0; k < count; ++k) {
        for (size_t j = 0; j < n_cols; ++j, ++out) {
          out->row = static_cast<uint32_t>(row + static_cast<uint64_t>(k));
          out->col = static_cast<uint16_t>(place.col + j);
        }
      }
      for (size_t j = 0; j < n_cols; ++j)
        decode_chunk(columns[j].type, *b.columns[j], b.starts[j] + r0, count, block.data() + j,
                     n_cols);
      if (b.row_validity) {
        for (int64_t k = 0; k < count; ++k) {
          const int64_t i = b.row_start + r0 + k;
          if (!((static_cast<const uint8_t*>(b.row_validity)[i >> 3] >> (i & 7)) & 1))
            for (size_t j = 0; j < n_cols; ++j) block[static_cast<size_t>(k) * n_cols + j].clear();
        }
      }
      const size_t n = static_cast<size_t>(count) * n_cols;
      more -= n;
      sheet.put_values({block.data(), n}, more);
      row += static_cast<uint64_t>(count);
    }
  }
  return result;
}

}  // namespace tbx::arrow
