#pragma once
// The text and data type a stored cell value reads as: numbers as the shortest text of their
// double (Python's repr layout) or as decimal integers, serial dates by the workbook's epoch,
// times and durations as clock texts, ISO 8601 date texts. Each function follows the reading
// that Python's int(), float() and datetime give the same input, so a value reads the same
// however the workbook was loaded.
#include <string>
#include <string_view>

namespace tbx::xlsx {

// Python's int(text): optional white space and sign, digits with single underscores between
// them (Unicode decimal digits and white space read as their ASCII counterparts). Writes the canonical decimal ("-12", "0"); false if not a number.
bool int_text(std::string_view s, std::string& out);

// Python's float(text) for the texts that hold '.', 'e' or 'E' (Unicode decimal digits and white
// space as for int_text). False if not a number.
bool float_value(std::string_view s, double& out);

// Python's repr of a double: "1.5", "3.0", "1e-07", "1.2345678901234568e+17", "inf", "nan".
void float_repr(double v, std::string& out);

// A serial day number under a number format that shows a date or time: the text and data type
// of the date-time ("d"), the time of day or duration ("s"), or "#VALUE!" ("e") when it lies
// outside the calendar.
void serial_text(double v, bool epoch_1904, bool duration, std::string& text, std::string_view& data_type);

// The date-time a serial day number shows under a date format, when it is a whole second
// ("d" with no fraction): year, month, day, hour, minute, second. False for any other outcome
// (a time of day, a fraction of a second, outside the calendar), which serial_text() reads.
bool serial_datetime(double v, bool epoch_1904, int& year, int& month, int& day, int& hour, int& minute, int& second);

// An ISO 8601 date, time, date-time or duration text (cells of type "d"): its text and data type,
// or false when it is none of them.
bool iso_text(std::string_view s, std::string& text, std::string_view& data_type);

}  // namespace tbx::xlsx
