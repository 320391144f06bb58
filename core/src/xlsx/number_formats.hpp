#pragma once
// Which number formats show a date or time (so that a number under them reads as a date-time)
// and which show a duration ("[h]:mm:ss"): the built-in formats by id and custom format codes by
// their date and time tokens outside quoted literals and bracketed locale or colour parts.
#include <cstdint>
#include <string_view>

namespace tbx::xlsx {

enum class NumberShape : uint8_t { Plain, Date, Duration };

// The shape of a custom format code.
NumberShape format_shape(std::string_view code) noexcept;

// The shape of a built-in format id (ids without a built-in format are Plain).
NumberShape builtin_shape(long id) noexcept;

}  // namespace tbx::xlsx
