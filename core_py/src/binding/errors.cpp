#include "binding/errors.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "binding/gil.hpp"
#include "binding/ref.hpp"

namespace tbx::py {

bool raise_cannot_convert(PyObject* given, const char* expected) noexcept {
  // The type's own name ('date', 'Book'), as the interpreter's messages name types.
  const char* full = Py_TYPE(given)->tp_name;
  const char* dot = std::strrchr(full, '.');
  PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to '%s'", dot ? dot + 1 : full,
               expected);
  return false;
}

bool raise_out_of_range() noexcept {
  PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
  return false;
}

void prefix_type_error(PyObject* name) noexcept {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject* exc = PyErr_GetRaisedException();
  Ref msg = steal(PyObject_Str(exc));
  if (!msg) {
    PyErr_Clear();
    PyErr_SetRaisedException(exc);
    return;
  }
  PyErr_Format(PyExc_TypeError, "argument '%U': %U", name, msg.get());
  // Keep the original as the cause so nothing of it is lost.
  PyObject* fresh = PyErr_GetRaisedException();
  PyException_SetCause(fresh, exc);  // steals exc
  PyErr_SetRaisedException(fresh);
}

void prefix_type_error(const char* name) noexcept {
  Ref n = steal(PyUnicode_FromString(name));
  if (n) prefix_type_error(n.get());
}

PyObject* panic_exception_type() noexcept {
  static PyObject* type = nullptr;
  if (!type) {
    type = PyErr_NewExceptionWithDoc(
        "tabrix.PanicException",
        "An internal failure reached from the input (an unreadable reference, a source object\n"
        "without a required field, an invalid sheet-name pattern). Derived from BaseException.",
        PyExc_BaseException, nullptr);
  }
  return type;
}

namespace {

// The length of the longest prefix of `text` of at most `limit` bytes that ends at a character
// boundary.
size_t boundary_at(std::string_view text, size_t limit) noexcept {
  if (text.size() <= limit) return text.size();
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// " (<type>: <text>)" for the exception `exc`, the text cut to kCauseTextLimit bytes.
std::string describe_cause(PyObject* exc) noexcept {
  std::string out = std::string(" (") + Py_TYPE(exc)->tp_name;
  Ref text = steal(PyObject_Str(exc));
  Py_ssize_t n = 0;
  const char* t = text ? PyUnicode_AsUTF8AndSize(text.get(), &n) : nullptr;
  if (!t) PyErr_Clear();
  if (t && n > 0) out += ": " + cut(std::string_view(t, static_cast<size_t>(n)), kCauseTextLimit);
  return out + ")";
}

// Writes all of `line` to standard error, without the interpreter lock.
void write_diagnostic(const std::string& line) noexcept {
  ReleaseGil unlocked;
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t w = ::write(STDERR_FILENO, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;  // nowhere to write: the exception still says everything
    p += w;
    left -= static_cast<size_t>(w);
  }
}

// The diagnostic: one line of bounded length, whatever the message holds.
std::string diagnostic_line(std::string_view place, std::string_view message) {
  std::string line = "tabrix: internal failure in " + cut(place, 100) + ": " + cut(message, 300);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return line + "\n";
}

}  // namespace

PyObject* raise_panic(std::string_view place, std::string_view message) noexcept {
  PyObject* cause = PyErr_GetRaisedException();  // owned; null when nothing is pending
  std::string text = cut(message, kPanicMessageLimit);
  if (cause) text += describe_cause(cause);
  write_diagnostic(diagnostic_line(place, text));
  PyObject* type = panic_exception_type();
  Ref msg = type ? steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()),
                                              "replace"))
                 : Ref();
  if (!msg) {  // the failure to make the class or the text is the pending exception
    Py_XDECREF(cause);
    return nullptr;
  }
  PyErr_SetObject(type, msg.get());
  if (cause) {
    PyObject* panic = PyErr_GetRaisedException();
    PyException_SetCause(panic, cause);  // steals cause
    PyErr_SetRaisedException(panic);
  }
  return nullptr;
}

std::string cut(std::string_view text, size_t limit) {
  const size_t n = boundary_at(text, limit);
  if (n == text.size()) return std::string(text);
  return std::string(text.substr(0, n)) + "... [cut: " + std::to_string(text.size()) + " bytes]";
}

std::string quoted(std::string_view text, size_t limit) {
  if (text.size() <= limit) return "'" + std::string(text) + "'";
  const size_t n = boundary_at(text, limit);
  return "'" + std::string(text.substr(0, n)) + "...' (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace tbx::py
