#pragma once
// Releasing the interpreter lock, and taking it back safely while the interpreter exits.
//
// While the interpreter finalizes, a thread other than the exiting one that waits for the lock is
// ended inside the wait by a forced unwind (pthread_exit). Unwinding through the binding layer's
// noexcept frames would abort the whole process, so such a thread is parked instead: it never
// returns, runs no cleanup, and the process exits with the status the program chose.
#include <cxxabi.h>

#include "binding/python.hpp"

namespace tbx::py {

// Blocks the calling thread for good (the process's exit ends it).
[[noreturn]] void park_forever() noexcept;

// Takes the interpreter lock back after PyEval_SaveThread.
inline void restore_thread(PyThreadState* state) noexcept {
  try {
    PyEval_RestoreThread(state);
  } catch (abi::__forced_unwind&) {
    park_forever();  // never leaves the handler, so the unwind is never resumed
  }
}

// Calls `f`, which runs Python code (a source object's property, json.loads): Python code may
// release the lock and be ended while taking it back, as above.
template <class F>
auto call_python(F&& f) noexcept {
  try {
    return f();
  } catch (abi::__forced_unwind&) {
    park_forever();
  }
}

// Parks, rather than aborts, a thread that the exiting interpreter ends inside a frame of tabrix
// that no call_python covers (any call that can run Python code: a conversion's __index__, a
// __del__). Installed once, when the module is built; any other termination goes to the handler
// that was installed before.
void park_threads_ended_at_exit() noexcept;

class ReleaseGil {
 public:
  ReleaseGil() noexcept : state_(PyEval_SaveThread()) {}
  ~ReleaseGil() { restore_thread(state_); }
  ReleaseGil(const ReleaseGil&) = delete;
  ReleaseGil& operator=(const ReleaseGil&) = delete;

 private:
  PyThreadState* state_;
};

// Runs `f` without the interpreter lock and returns its result.
template <class F>
auto without_gil(F&& f) {
  ReleaseGil guard;
  return f();
}

}  // namespace tbx::py
