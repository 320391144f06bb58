#pragma once
// The Arrow C data and C stream interfaces: the three structs through which columnar data is
// handed between libraries in one process, and owners that release each exactly once.
//
// A producer fills a struct and sets `release`; whoever holds it last calls `release` (which
// frees everything the struct owns, its children and dictionary included, and sets `release` to
// null). A struct whose `release` is null is released already (or is the end of a stream).
#include <cstdint>
#include <utility>

// The struct layouts are fixed by the interface; the guards let other copies of them coexist.
#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE

#define ARROW_FLAG_DICTIONARY_ORDERED 1
#define ARROW_FLAG_NULLABLE 2
#define ARROW_FLAG_MAP_KEYS_SORTED 4

extern "C" {

struct ArrowSchema {
  const char* format;  // the type, in the interface's format-string notation
  const char* name;    // field name, UTF-8, may be null
  const char* metadata;
  int64_t flags;
  int64_t n_children;
  struct ArrowSchema** children;
  struct ArrowSchema* dictionary;  // the value type when dictionary-encoded
  void (*release)(struct ArrowSchema*);
  void* private_data;
};

struct ArrowArray {
  int64_t length;
  int64_t null_count;  // -1 when not computed
  int64_t offset;      // logical start within every buffer (and, for structs, the children)
  int64_t n_buffers;
  int64_t n_children;
  const void** buffers;  // buffers[0] is the validity bitmap where the type has one; may be null
  struct ArrowArray** children;
  struct ArrowArray* dictionary;
  void (*release)(struct ArrowArray*);
  void* private_data;
};

}  // extern "C"

#endif  // ARROW_C_DATA_INTERFACE

#ifndef ARROW_C_STREAM_INTERFACE
#define ARROW_C_STREAM_INTERFACE

extern "C" {

struct ArrowArrayStream {
  // Each returns 0 or an errno value; after an error, get_last_error may give a message (owned
  // by the stream, valid until its next call or release).
  int (*get_schema)(struct ArrowArrayStream*, struct ArrowSchema* out);
  // The next batch; the end of the stream is an `out` whose release is null.
  int (*get_next)(struct ArrowArrayStream*, struct ArrowArray* out);
  const char* (*get_last_error)(struct ArrowArrayStream*);
  void (*release)(struct ArrowArrayStream*);
  void* private_data;
};

}  // extern "C"

#endif  // ARROW_C_STREAM_INTERFACE

namespace tbx::arrow {

// Holds one released-or-live struct by value and releases it once, when it goes.
template <class T>
class Owned {
 public:
  Owned() noexcept { raw_.release = nullptr; }
  // Takes over `*src` (moves the struct and marks the source released, as the interface asks of
  // a consumer that moves one out of its producer's keeping).
  static Owned take(T* src) noexcept {
    Owned o;
    o.raw_ = *src;
    src->release = nullptr;
    return o;
  }
  Owned(Owned&& o) noexcept : raw_(o.raw_) { o.raw_.release = nullptr; }
  Owned& operator=(Owned&& o) noexcept {
    if (this != &o) {
      reset();
      raw_ = o.raw_;
      o.raw_.release = nullptr;
    }
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }

  void reset() noexcept {
    if (raw_.release) {
      raw_.release(&raw_);
      raw_.release = nullptr;  // a producer that forgets to clear it must not be called twice
    }
  }
  bool live() const noexcept { return raw_.release != nullptr; }
  T* get() noexcept { return &raw_; }
  const T* get() const noexcept { return &raw_; }
  T* operator->() noexcept { return &raw_; }
  const T* operator->() const noexcept { return &raw_; }
  const T& operator*() const noexcept { return raw_; }

 private:
  T raw_;
};

using OwnedSchema = Owned<ArrowSchema>;
using OwnedArray = Owned<ArrowArray>;
using OwnedStream = Owned<ArrowArrayStream>;

}  // namespace tbx::arrow
