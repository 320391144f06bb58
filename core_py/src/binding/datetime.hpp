#pragma once
// The date-time parameter type (a datetime.datetime, or subclass, without tzinfo) and the
// readings of datetime and date objects that bulk conversion shares with it.
#include "binding/params.hpp"
#include "structs/value.hpp"

namespace tbx::py {

struct NaiveDateTime {
  tbx::DateTime v;
  static bool load(PyObject* o, NaiveDateTime& out) noexcept;
};

// Makes the datetime module's C interface available; false with the exception set.
bool datetime_api_ready() noexcept;

// For objects after datetime_api_ready(): the kind of a datetime.datetime or datetime.date
// (subclasses included), whether a datetime carries a tzinfo, and their fields (a date is
// midnight of its day; microseconds become nanoseconds).
enum class DateKind { None, DateTime, Date };
DateKind date_kind(PyObject* o) noexcept;
bool has_tzinfo(PyObject* datetime) noexcept;
tbx::DateTime datetime_fields(PyObject* datetime) noexcept;
// pandas' missing date-time (NaT): a datetime subclass whose fields hold no date at all.
bool is_not_a_time(PyObject* datetime) noexcept;
tbx::DateTime date_fields(PyObject* date) noexcept;

}  // namespace tbx::py
