#pragma once
// A typed value bound for one coordinate of a sheet: what the bulk writers (rows of Python
// values, Arrow columns) hand to Sheet::put_values. Texts are borrowed; whoever fills a batch
// keeps them alive until it has been put.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "structs/value.hpp"

namespace tbx {

struct PlacedValue {
  struct TextRef {
    const char* data;
    size_t size;
  };

  uint32_t row;
  uint16_t col;
  Kind kind;  // Kind::Empty: no value here, the coordinate is left as it is
  union {
    double number;
    int32_t integer;
    bool boolean;
    DateTime datetime;
    TextRef text;
  };

  PlacedValue() noexcept : row(0), col(0), kind(Kind::Empty), number(0) {}

  void set_text(std::string_view s) noexcept {
    kind = Kind::Text;
    text = {s.data(), s.size()};
  }
  void set_number(double v) noexcept {
    kind = Kind::Number;
    number = v;
  }
  void set_integer(int32_t v) noexcept {
    kind = Kind::Integer;
    integer = v;
  }
  void set_bool(bool v) noexcept {
    kind = Kind::Bool;
    boolean = v;
  }
  void set_datetime(const DateTime& v) noexcept {
    kind = Kind::DateTime;
    datetime = v;
  }
  void clear() noexcept { kind = Kind::Empty; }
};

static_assert(sizeof(PlacedValue) == 24, "batches of placed values are meant to stay compact");

}  // namespace tbx
