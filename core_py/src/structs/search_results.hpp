#pragma once
// The shapes of search results (searches.hpp), by what the engine operation returns. A surface
// first `keep`s the result while the searched records are still kept alive by the search (found
// records get counts of their own; no Python object is touched, the interpreter lock may be
// released), then, holding the lock, `make`s the Python result (`owner` and `name` say where a
// panic came from): found records become new objects
// of the surface's cell class, found texts become strs.
//
//   Cell*                        the record, or None
//   std::vector<Cell*>           a list of records
//   std::vector<std::string>     a list of str
//   std::optional<std::string>   a str, or None
//   CellOrPanic                  the record or None; PanicException when the arguments did not read
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binding/convert.hpp"
#include "binding/errors.hpp"
#include "structs/cell.hpp"

namespace tbx::py {

// A single record, or the message of a PanicException when the arguments could not be read.
struct CellOrPanic {
  Cell* cell;
  std::string panic;  // empty: no panic
};

template <class R>
struct ResultShape;

template <>
struct ResultShape<Cell*> {
  static CellHandle keep(Cell* found) { return CellHandle::share(found); }
  template <class CellObj>
  static PyObject* make(CellHandle kept, const char*, const char*) {
    return CellObj::wrap_or_none(std::move(kept));
  }
};

template <>
struct ResultShape<std::vector<Cell*>> {
  static std::vector<CellHandle> keep(const std::vector<Cell*>& found) {
    std::vector<CellHandle> out;
    out.reserve(found.size());
    for (Cell* c : found) out.push_back(CellHandle::share(c));
    return out;
  }
  template <class CellObj>
  static PyObject* make(std::vector<CellHandle> kept, const char*, const char*) {
    return CellObj::wrap_list(std::move(kept));
  }
};

template <>
struct ResultShape<std::vector<std::string>> {
  static std::vector<std::string> keep(std::vector<std::string>&& texts) { return std::move(texts); }
  template <class CellObj>
  static PyObject* make(std::vector<std::string> texts, const char*, const char*) {
    return list_of(texts, [](std::string&& t) { return to_py(t); });
  }
};

template <>
struct ResultShape<std::optional<std::string>> {
  static std::optional<std::string> keep(std::optional<std::string>&& text) {
    return std::move(text);
  }
  template <class CellObj>
  static PyObject* make(std::optional<std::string> text, const char*, const char*) {
    return to_py(std::move(text));
  }
};

template <>
struct ResultShape<CellOrPanic> {
  struct Kept {
    CellHandle cell;
    std::string panic;
  };
  static Kept keep(CellOrPanic&& r) { return {CellHandle::share(r.cell), std::move(r.panic)}; }
  // `owner` and `name` name the member in the panic's diagnostic line ("Sheet" and
  // "find_cell_by_letter").
  template <class CellObj>
  static PyObject* make(Kept kept, const char* owner, const char* name) {
    if (!kept.panic.empty()) return raise_panic(std::string(owner) + "." + name, kept.panic);
    return CellObj::wrap_or_none(std::move(kept.cell));
  }
};

}  // namespace tbx::py
