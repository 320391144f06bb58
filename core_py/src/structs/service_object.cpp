/*
 * Defines the Python class tabrix.Service, a subclassable, garbage-collected object that holds a
 * connection object and a workbook of its own. Each method and property reaches the workbook
 * through the payload and hands the work to book_ops, which builds the Python result. summary_0
 * and fmt_0 only raise NotImplementedError. The collector hooks deal only with conn_db.
 */
#include "structs/service_object.hpp"

#include "binding/function.hpp"
#include "structs/book_ops.hpp"
#include "structs/sheet_object.hpp"

namespace tbx::py {
namespace {

// Borrowing conn_db gives the payload its own reference. Each instance gets a newly allocated
// Book, so two services never share a workbook.
PyObject* service_new(PyTypeObject* type, Any conn_db) {
  return ServiceObject::wrap_as(type, borrow(conn_db.v), BookHandle::adopt(new Book));
}

Book& book(ServiceObject& s) { return *s.p.book; }

PyObject* get_conn_db(ServiceObject& s) { return Py_NewRef(s.p.conn_db.get()); }
PyObject* get_sheets(ServiceObject& s) {
  return book_ops::sheets(book(s));
}

// Both stubs set NotImplementedError and return null, which Python raises as the call's exception.
PyObject* summary_0(ServiceObject&, List, Kwargs) {
  PyErr_SetString(PyExc_NotImplementedError, "Method 'summary_0' is not implemented");
  return nullptr;
}
PyObject* fmt_0(ServiceObject&, Kwargs) {
  PyErr_SetString(PyExc_NotImplementedError, "Method 'fmt_0' is not implemented");
  return nullptr;
}

PyObject* add_sheet(ServiceObject& s, Text name, Text sheet_state) {
  return book_ops::add_sheet(book(s), name, sheet_state);
}
PyObject* copy_sheet(ServiceObject& s, Instance<SheetObject> sheet) {
  return book_ops::copy_sheet(book(s), reinterpret_cast<PyObject*>(sheet.v));
}
PyObject* get_sheet_index(ServiceObject& s, Int32 idx) {
  return book_ops::sheet_at(book(s), idx);
}
PyObject* get_sheet_name(ServiceObject& s, Text name) {
  return book_ops::sheet_named(book(s), name);
}
PyObject* to_json(ServiceObject& s) {
  return book_ops::to_json(book(s));
}
PyObject* to_dict(ServiceObject& s) { return book_ops::to_dict(book(s)); }

// The type's qualified name names a subclass as itself, so a subclass Report with two sheets shows
// "Report, sheets: 2".
PyObject* repr(PyObject* self) {
  ServicePayload& p = ServiceObject::of(self);
  const size_t n = p.book->count();
  Ref qualname = steal(PyType_GetQualName(Py_TYPE(self)));
  if (!qualname) return nullptr;
  return PyUnicode_FromFormat("%U, sheets: %zu", qualname.get(), n);
}

// Visiting the type is required for a heap type. The book is not visited; only conn_db takes part
// in cycle detection.
int traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(ServiceObject::of(self).conn_db.get());
  return 0;
}

// An empty Ref drops the connection reference, which breaks any cycle that runs through it.
int clear(PyObject* self) {
  ServiceObject::of(self).conn_db = Ref();
  return 0;
}

using Ctor = Constructor<"Service(conn_db)", &service_new>;

PyMethodDef methods[] = {
    method<"summary_0($self, sheets, /, **kwargs)", &summary_0>(),
    method<"_fmt_0($self, **kwargs)", &fmt_0>(),
    method<"_add_sheet($self, name, sheet_state=\"visible\")", &add_sheet>(),
    method<"_copy_sheet($self, sheet)", &copy_sheet>(),
    method<"_get_sheet_index($self, idx)", &get_sheet_index>(),
    method<"_get_sheet_name($self, name)", &get_sheet_name>(),
    method<"to_json($self)", &to_json>(),
    method<"to_dict($self)", &to_dict>(),
    {},
};

PyGetSetDef getsets[] = {
    property<"_conn_db", &get_conn_db>(),
    property<"_sheets", &get_sheets>(),
    {},
};

}  // namespace

// The flags allow Python subclasses and make traverse and clear part of collection.
const ClassSpec& ServiceObject::spec() {
  static const ClassSpec s{
      .name = "tabrix.Service",
      .basicsize = sizeof(ServiceObject),
      .extra_flags = Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
      .methods = methods,
      .getsets = getsets,
      .tp_new = Ctor::tp_new,
      .doc = Ctor::doc,
      .dealloc = dealloc,
      .repr = repr,
      .traverse = traverse,
      .clear = clear,
  };
  return s;
}

}  // namespace tbx::py
