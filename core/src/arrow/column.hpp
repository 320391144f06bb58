#pragma once
// One column of Arrow data as cell values: the types that have a cell kind, the checks a chunk
// must pass before anything is written from it, and the decoding of its rows into placed values.
//
// A chunk is an array and a range of its elements, [start, start + count), counted from the
// beginning of its buffers (the array's own offset, and its parent's, already added).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "arrow/c_data.hpp"
#include "structs/placed_value.hpp"

namespace tbx::arrow {

// What went wrong, as the caller reports it: a type with no cell kind, data that breaks the
// format's rules, coordinates past the sheet's range, or a failure of the producer itself.
enum class ErrorKind : uint8_t { None, Type, Value, Overflow, Stream };

struct Error {
  ErrorKind kind = ErrorKind::None;
  std::string message;
  explicit operator bool() const noexcept { return kind != ErrorKind::None; }
};

Error type_error(std::string message);
Error value_error(std::string message);

enum class Type : uint8_t {
  Null,
  Bool,
  Int8, Int16, Int32, Int64,
  UInt8, UInt16, UInt32, UInt64,
  Float16, Float32, Float64,
  Utf8, LargeUtf8, Utf8View,
  Date32, Date64,
  Timestamp,
  Decimal,
};

struct ColumnType {
  Type type = Type::Null;
  uint8_t unit = 0;           // Timestamp: 0 seconds, 1 milli-, 2 micro-, 3 nanoseconds
  uint16_t decimal_bits = 0;  // Decimal: 32, 64, 128 or 256
  int32_t scale = 0;          // Decimal: the value is the integer times ten to the -scale
  // Dictionary-encoded: the type of the values; `type` is then that of the indices.
  std::unique_ptr<ColumnType> values;
};

// Reads the type of a field. A type without a cell kind (binary, nested, time of day, ...) or a
// timestamp with a time zone is a Type error; `what` names the field in the message.
Error parse_type(const ArrowSchema& field, std::string_view what, ColumnType& out);

// Checks that rows [start, start + count) of `a` can be read as `t`: the buffers the type needs
// are there, string offsets run forwards and texts are UTF-8, views and dictionary indices point
// inside their buffers, date-times fit the calendar. `first_row` (the sheet row of the chunk's
// first row) and `what` make the messages.
Error check_chunk(const ColumnType& t, const ArrowArray& a, int64_t start, int64_t count,
                  std::string_view what, uint64_t first_row);

// Sets kind and payload of out[k * stride] from row start + k, for k in [0, count): a null row
// leaves Kind::Empty. The chunk has passed check_chunk; texts point into the array's buffers.
void decode_chunk(const ColumnType& t, const ArrowArray& a, int64_t start, int64_t count,
                  PlacedValue* out, size_t stride) noexcept;

}  // namespace tbx::arrow
