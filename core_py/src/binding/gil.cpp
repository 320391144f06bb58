#include "binding/gil.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <exception>

namespace tbx::py {

void park_forever() noexcept {
  for (;;) pause();
}

namespace {

std::terminate_handler previous_handler = nullptr;

bool interpreter_finalizing() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing();
#else
  return _Py_IsFinalizing();
#endif
}

// A forced unwind is no C++ exception: terminate() sees none active. Only a thread other than the
// process's first (which is the one that finalizes) is parked, and only while the interpreter
// finalizes; anything else terminates as it would have.
[[noreturn]] void on_terminate() noexcept {
  if (!std::current_exception() && interpreter_finalizing() && syscall(SYS_gettid) != getpid())
    park_forever();
  if (previous_handler) previous_handler();
  std::abort();
}

}  // namespace

void park_threads_ended_at_exit() noexcept {
  static bool installed = false;  // the module is built once, under the interpreter lock
  if (installed) return;
  installed = true;
  previous_handler = std::set_terminate(on_terminate);
}

}  // namespace tbx::py
