#include "native/xlsx_read.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "binding/function.hpp"
#include "binding/gil.hpp"
#include "binding/ref.hpp"
#include "structs/finder.hpp"
#include "structs/readable/finder_object.hpp"
#include "xlsx/workbook_reader.hpp"

namespace tbx::py {
namespace {

// A file's bytes, mapped read-only for the length of the read.
class MappedFile {
 public:
  ~MappedFile() {
    if (data_ && size_) munmap(data_, size_);
  }
  // False with errno set.
  bool open(const char* path) noexcept {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0) {
      const int e = errno;
      ::close(fd);
      errno = e;
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      ::close(fd);
      errno = EISDIR;
      return false;
    }
    size_ = static_cast<size_t>(st.st_size);
    if (size_ > 0) {
      void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (p == MAP_FAILED) {
        const int e = errno;
        ::close(fd);
        errno = e;
        size_ = 0;
        return false;
      }
      data_ = p;
      madvise(p, size_, MADV_SEQUENTIAL);
    }
    ::close(fd);
    return true;
  }
  std::string_view view() const noexcept { return {static_cast<const char*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

// Runs `read` over the bytes of `source` (a path, mapped, or a bytes-like object) without the
// interpreter lock; false with OSError set when the file cannot be opened.
// `read(bytes, file_mapping)`: file_mapping is true for a path's private mapping.
template <class Read>
bool with_bytes(PyObject* source, Read&& read) {
  if (PyUnicode_Check(source)) {
    PyObject* raw = nullptr;
    if (!PyUnicode_FSConverter(source, &raw)) return false;
    Ref encoded = steal(raw);
    const std::string path(PyBytes_AS_STRING(encoded.get()), static_cast<size_t>(PyBytes_GET_SIZE(encoded.get())));
    int err = 0;
    without_gil([&] {
      MappedFile file;
      if (!file.open(path.c_str())) {
        err = errno;
        return 0;
      }
      read(file.view(), true);
      return 0;
    });
    if (err) {
      errno = err;
      PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, source);
      return false;
    }
    return true;
  }
  Py_buffer view;
  if (PyObject_GetBuffer(source, &view, PyBUF_SIMPLE) < 0) return false;
  // The buffer's exporter stays alive and unchanged: the caller holds it for the call.
  const std::string_view data(static_cast<const char*>(view.buf), static_cast<size_t>(view.len));
  without_gil([&] {
    read(data, false);
    return 0;
  });
  PyBuffer_Release(&view);
  return true;
}

// The failure of a read as a Python exception: KeyError for an unknown sheet name, otherwise
// ValueError naming the file.
std::nullptr_t raise_failure(const xlsx::WorkbookRead& result, std::string_view label) {
  if (result.failure == xlsx::WorkbookRead::Key) {
    Ref msg = steal(PyUnicode_FromStringAndSize(result.error.data(), static_cast<Py_ssize_t>(result.error.size())));
    if (msg) PyErr_SetObject(PyExc_KeyError, msg.get());
    return nullptr;
  }
  const std::string message = std::string(label) + ": " + result.error;
  PyErr_SetString(PyExc_ValueError, message.c_str());
  return nullptr;
}

// xlsx_sheet_names(source, label): the names of the worksheets, in workbook order.
PyObject* xlsx_sheet_names_fn(Any source, Text label) {
  xlsx::WorkbookRead result;
  if (!with_bytes(source.v, [&](std::string_view data, bool) { result = xlsx::list_worksheets(data); })) return nullptr;
  if (result.failure != xlsx::WorkbookRead::None) return raise_failure(result, label.v);
  Ref list = steal(PyList_New(static_cast<Py_ssize_t>(result.names.size())));
  if (!list) return nullptr;
  for (size_t i = 0; i < result.names.size(); ++i) {
    PyObject* s = PyUnicode_FromStringAndSize(result.names[i].data(), static_cast<Py_ssize_t>(result.names[i].size()));
    if (!s) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s);
  }
  return list.release();
}

// read_xlsx(source, sheets, label): `source` a path (str) or the file's bytes (a bytes-like
// object), `sheets` None or a list of str, `label` the file's name for messages.
PyObject* read_xlsx_fn(Any source, Any sheets, Text label) {
  std::vector<std::string> names;
  const bool some = sheets.v != Py_None;
  if (some) {
    if (!PyList_Check(sheets.v)) return PyErr_Format(PyExc_TypeError, "sheets must be a list of str");
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(sheets.v); ++i) {
      PyObject* s = PyList_GET_ITEM(sheets.v, i);
      Py_ssize_t n;
      const char* t = PyUnicode_Check(s) ? PyUnicode_AsUTF8AndSize(s, &n) : nullptr;
      if (!t) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_TypeError, "sheet names must be str, not %s", Py_TYPE(s)->tp_name);
        return nullptr;
      }
      names.emplace_back(t, static_cast<size_t>(n));
    }
  }
  xlsx::WorkbookRead result;
  if (!with_bytes(source.v, [&](std::string_view data, bool mapped) {
        result = xlsx::read_workbook(data, some ? &names : nullptr, mapped);
      }))
    return nullptr;
  if (result.failure != xlsx::WorkbookRead::None) return raise_failure(result, label.v);
  FinderHandle finder = FinderHandle::adopt(new Finder(std::move(result.sheets)));
  return FinderObject::wrap(std::move(finder));
}

}  // namespace

PyMethodDef xlsx_read_functions[] = {
    function<"read_xlsx(source, sheets, label)", &read_xlsx_fn>(),
    function<"xlsx_sheet_names(source, label)", &xlsx_sheet_names_fn>(),
    {},
};

}  // namespace tbx::py
