/*
 * Reads Python datetime and date objects into tbx::DateTime values, and loads the naive date-time
 * parameter. The type checks and field macros go through the datetime module's C interface, so
 * datetime_api_ready must succeed first. NaiveDateTime::load chains the steps: it readies that
 * interface, checks the type, rejects a tzinfo, then copies the fields.
 */
#include "binding/datetime.hpp"

#include <datetime.h>

#include <string_view>

namespace tbx::py {

bool datetime_api_ready() noexcept {
  // The import runs only while the pointer is unset; later calls return at once.
  if (!PyDateTimeAPI) {
    PyDateTime_IMPORT;
    if (!PyDateTimeAPI) return false;
  }
  return true;
}

DateKind date_kind(PyObject* o) noexcept {
  if (PyDateTime_Check(o)) return DateKind::DateTime;
  if (PyDate_Check(o)) return DateKind::Date;
  return DateKind::None;
}

bool has_tzinfo(PyObject* o) noexcept { return PyDateTime_DATE_GET_TZINFO(o) != Py_None; }

tbx::DateTime datetime_fields(PyObject* o) noexcept {
  // Microseconds are multiplied by 1000 into nanoseconds, so 250 microseconds becomes 250000.
  return tbx::DateTime{
      PyDateTime_GET_YEAR(o),
      static_cast<uint8_t>(PyDateTime_GET_MONTH(o)),
      static_cast<uint8_t>(PyDateTime_GET_DAY(o)),
      static_cast<uint8_t>(PyDateTime_DATE_GET_HOUR(o)),
      static_cast<uint8_t>(PyDateTime_DATE_GET_MINUTE(o)),
      static_cast<uint8_t>(PyDateTime_DATE_GET_SECOND(o)),
      static_cast<uint32_t>(PyDateTime_DATE_GET_MICROSECOND(o)) * 1000u,
  };
}

bool is_not_a_time(PyObject* o) noexcept {
  // An exact datetime is never NaT, so the name comparison is only made for subclasses.
  if (PyDateTime_CheckExact(o)) return false;
  // Recognised by its class name, so that pandas need not be imported.
  const std::string_view name = Py_TYPE(o)->tp_name;
  return name == "NaTType" || name.ends_with(".NaTType");
}

tbx::DateTime date_fields(PyObject* o) noexcept {
  return tbx::DateTime{
      PyDateTime_GET_YEAR(o),
      static_cast<uint8_t>(PyDateTime_GET_MONTH(o)),
      static_cast<uint8_t>(PyDateTime_GET_DAY(o)),
      0, 0, 0, 0,
  };
}

bool NaiveDateTime::load(PyObject* o, NaiveDateTime& out) noexcept {
  if (!datetime_api_ready()) return false;
  if (!PyDateTime_Check(o)) return raise_cannot_convert(o, "datetime");
  // has_tzinfo reads a datetime field, so it may only follow the PyDateTime_Check above.
  if (has_tzinfo(o)) {
    PyErr_SetString(PyExc_TypeError, "expected a datetime without tzinfo");
    return false;
  }
  out.v = datetime_fields(o);
  return true;
}

}  // namespace tbx::py
