#pragma once
// Date-times as spreadsheet serial numbers: days since 1899-12-31, counting the 1900-02-29
// that spreadsheets keep although the calendar lacks it.
#include <optional>

#include "structs/value.hpp"

namespace tbx::xlsx {

// The serial of `v`, correctly rounded from the exact count of nanoseconds (one rounding for
// the whole value: exact to the microsecond up to 2079). None where a spreadsheet has no date:
// before 1900, after 9999, or on a leap second.
std::optional<double> datetime_serial(const DateTime& v) noexcept;

}  // namespace tbx::xlsx
