/*
 * Builds tabrix.readable.Finder, which holds snapshots of a list of sheets and runs sheet
 * selections over them. Both the Finder(sheets) constructor and create_finder build every snapshot
 * first through build_all, with the lock held, and then make the Finder from them. The selection
 * methods hand the Finder to the select functions and wrap each result as a ReadableSheet, or as
 * None when nothing matches.
 */
#include "structs/readable/finder_object.hpp"

#include "binding/errors.hpp"
#include "binding/function.hpp"
#include "binding/gil.hpp"
#include "search/sheet_select.hpp"
#include "structs/readable/readable_sheet.hpp"
#include "structs/readable/snapshot.hpp"

namespace tbx::py {
namespace {

// Snapshots of every element of `sheets`, walked by index while the index is below both the
// starting and the current length (Python code run by a field lookup may change the list).
bool build_all(PyObject* sheets, std::vector<SheetHandle>& out) {
  const Py_ssize_t n0 = PyList_GET_SIZE(sheets);
  out.reserve(static_cast<size_t>(n0));
  for (Py_ssize_t i = 0; i < n0 && i < PyList_GET_SIZE(sheets); ++i) {
    // An owned reference keeps the item alive even if Python code run during build_snapshot
    // removes it from the list.
    Ref item = borrow(PyList_GET_ITEM(sheets, i));
    // The list index is passed along as the sheet's position.
    SheetHandle s = build_snapshot(item.get(), static_cast<size_t>(i));
    // The first failure ends the build with the Python error set. Snapshots already made are
    // released with `out`.
    if (!s) return false;
    out.push_back(std::move(s));
  }
  return true;
}

PyObject* finder_new(PyTypeObject* type, List sheets) {
  std::vector<SheetHandle> built;
  if (!build_all(sheets.v, built)) return nullptr;
  return FinderObject::wrap_as(type, FinderHandle::adopt(new Finder(std::move(built))));
}

PyObject* get_sheets(FinderObject& f) {
  // The Finder's handles are copied, so the returned list does not share the Finder's vector.
  return ReadableSheetObject::wrap_list(std::vector<SheetHandle>(f.p->sheets()));
}

PyObject* get_sheet_index(FinderObject& f, Int32 idx) {
  return ReadableSheetObject::wrap_or_none(select::sheet_at(*f.p, idx.v));
}

PyObject* get_sheets_without_names(FinderObject& f, const Seq<Text>& name_list) {
  return ReadableSheetObject::wrap_list(select::without_names(*f.p, name_list.v));
}

PyObject* get_sheets_with_names(FinderObject& f, const Seq<Text>& name_list) {
  return ReadableSheetObject::wrap_list(select::with_names(*f.p, name_list.v));
}

PyObject* find_sheet_by_name(FinderObject& f, Text name) {
  return ReadableSheetObject::wrap_or_none(select::by_name(*f.p, name.v));
}

PyObject* find_sheet_by_regex(FinderObject& f, Text pattern) {
  select::RegexResult r = select::by_regex(*f.p, pattern.v);
  // An invalid pattern raises through raise_panic with the quoted pattern and the compiler's
  // message. A valid pattern with no match returns None.
  if (!r.compiled)
    return raise_panic("Finder.find_sheet_by_regex",
                       "invalid sheet-name pattern " + quoted(pattern.v) + ": " + r.error);
  return ReadableSheetObject::wrap_or_none(std::move(r.sheet));
}

PyObject* repr(PyObject* self) {
  const Finder& f = *FinderObject::of(self);
  // Three sheets give "Finder, sheets: 3".
  return PyUnicode_FromFormat("Finder, sheets: %zu", f.sheets().size());
}

using Ctor = Constructor<"Finder(sheets)", &finder_new>;

PyMethodDef methods[] = {
    method<"get_sheet_index($self, idx)", &get_sheet_index>(),
    method<"get_sheets_without_names($self, name_list)", &get_sheets_without_names>(),
    method<"get_sheets_with_names($self, name_list)", &get_sheets_with_names>(),
    method<"find_sheet_by_name($self, name)", &find_sheet_by_name>(),
    method<"find_sheet_by_regex($self, pattern)", &find_sheet_by_regex>(),
    {},
};

PyGetSetDef getsets[] = {
    property<"sheets", &get_sheets>(),
    {},
};

}  // namespace

PyObject* create_finder_fn(List sheets) {
  std::vector<SheetHandle> built;
  if (!build_all(sheets.v, built)) return nullptr;
  // Making the Finder from snapshots that are already built touches no Python object, so it runs
  // without the interpreter lock.
  FinderHandle finder = without_gil([&] { return FinderHandle::adopt(new Finder(std::move(built))); });
  return FinderObject::wrap(std::move(finder));
}

const ClassSpec& FinderObject::spec() {
  static const ClassSpec s{
      .name = "tabrix.readable.Finder",
      .basicsize = sizeof(FinderObject),
      .methods = methods,
      .getsets = getsets,
      .tp_new = Ctor::tp_new,
      .doc = Ctor::doc,
      .dealloc = dealloc,
      .repr = repr,
  };
  return s;
}

}  // namespace tbx::py
