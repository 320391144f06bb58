#pragma once
// Conversions that read an object's fields directly, for loops over very many objects: an exact
// int that fits one digit, and an exact str (in place when it is compact ASCII). Each gives what
// load_int or load_text (params.hpp) gives for the same object, or false for any object it does
// not take, which the caller then hands to those. Nothing here runs Python code, leaves an
// exception set or touches a reference count.
//
// The layouts read are those of the interpreter versions listed below (with the interpreter
// lock: a free-threaded build lays out and shares objects otherwise); on any other build
// TBX_PEEK_INTERNALS is 0 and the callers use the public conversions alone.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "binding/python.hpp"

#if PY_VERSION_HEX >= 0x030D0000 && PY_VERSION_HEX < 0x030F0000 && !defined(Py_GIL_DISABLED)
#define TBX_PEEK_INTERNALS 1
#else
#define TBX_PEEK_INTERNALS 0
#endif

#if TBX_PEEK_INTERNALS
namespace tbx::py::peek {

// A non-negative int of at most one digit (below 2**30): its value. Exact ints only; a subclass
// or an object with __index__ is for load_int.
[[gnu::always_inline]] inline bool small_index(PyObject* o, uint32_t& out) noexcept {
  if (Py_TYPE(o) != &PyLong_Type) return false;
  const auto* l = reinterpret_cast<const PyLongObject*>(o);
  // The tag holds the digit count above two sign bits and a flag bit, which is left out: a
  // positive value of one digit has the count 1 and sign bits 0, zero has no digit and sign 1.
  const uintptr_t tag = l->long_value.lv_tag & ~uintptr_t{4};
  if (tag == uintptr_t{1} << _PyLong_NON_SIZE_BITS) {
    out = l->long_value.ob_digit[0];
    return true;
  }
  if (tag == 1) {
    out = 0;
    return true;
  }
  return false;
}

// The characters of an exact str in the compact ASCII form, which are also its UTF-8 form:
// valid while the str lives. A str of a subclass is never compact and is for load_text.
[[gnu::always_inline]] inline bool ascii_text(PyObject* o, std::string_view& out) noexcept {
  if (Py_TYPE(o) != &PyUnicode_Type) return false;
  const auto* a = reinterpret_cast<const PyASCIIObject*>(o);
  // The state's bit fields, declared as the header declares them, give the mask of both bits.
  struct StateBits {
    unsigned int interned : 2, kind : 3, compact : 1, ascii : 1, statically_allocated : 1, rest : 24;
  };
  static_assert(sizeof(StateBits) == sizeof(a->state) && sizeof(StateBits) == sizeof(uint32_t));
  constexpr uint32_t kCompactAscii = std::bit_cast<uint32_t>(StateBits{0, 0, 1, 1, 0, 0});
  uint32_t state;
  std::memcpy(&state, &a->state, sizeof state);  // both bits tested at once
  if ((state & kCompactAscii) != kCompactAscii) return false;
  // The characters follow the header (what PyUnicode_DATA and PyUnicode_GET_LENGTH read, which
  // the compiler leaves as calls).
  out = std::string_view(reinterpret_cast<const char*>(a + 1), static_cast<size_t>(a->length));
  return true;
}

// The UTF-8 form of an exact str of any other form: the one the interpreter makes and keeps with
// the str (what load_text reads; making it runs no Python code). False, with no exception left
// set, for a str that has none (a lone surrogate): load_text then reports it.
[[gnu::noinline]] inline bool utf8_form(PyObject* o, std::string_view& out) noexcept {
  Py_ssize_t n;
  const char* s = PyUnicode_AsUTF8AndSize(o, &n);
  if (!s) {
    PyErr_Clear();
    return false;
  }
  out = std::string_view(s, static_cast<size_t>(n));
  return true;
}

// The UTF-8 text of an exact str (valid while the str lives): in place for the compact ASCII
// form, otherwise by utf8_form().
[[gnu::always_inline]] inline bool text(PyObject* o, std::string_view& out) noexcept {
  if (Py_TYPE(o) != &PyUnicode_Type) return false;
  if (ascii_text(o, out)) return true;
  return utf8_form(o, out);
}

}  // namespace tbx::py::peek
#endif
