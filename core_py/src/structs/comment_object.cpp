/*
 * Exposes a cell comment to Python as tabrix.Comment. author and text can be read and set, while
 * row, column and the (row, column) coordinate are read-only, all read straight from the comment
 * record.
 */
#include "structs/comment_object.hpp"

#include "binding/function.hpp"

namespace tbx::py {
namespace {

PyObject* get_author(CommentObject& s) {
  return to_py(std::string_view(s.p->author()));
}
PyObject* get_text(CommentObject& s) {
  return to_py(std::string_view(s.p->text()));
}
PyObject* get_coordinate(CommentObject& s) {
  // Gives a tuple such as (3, 2) for row 3, column 2, with the row widened to unsigned long for
  // the "k" format.
  return Py_BuildValue("(kI)", static_cast<unsigned long>(s.p->row()), unsigned{s.p->column()});
}
uint32_t get_row(CommentObject& s) { return s.p->row(); }
uint16_t get_column(CommentObject& s) { return s.p->column(); }

void set_author(CommentObject& s, Text v) {
  s.p->set_author(v.v);
}
void set_text(CommentObject& s, Text v) {
  s.p->set_text(v.v);
}

PyGetSetDef getsets[] = {
    property<"author", &get_author, &set_author, "val">(),
    property<"text", &get_text, &set_text, "val">(),
    property<"coordinate", &get_coordinate>(),
    property<"row", &get_row>(),
    property<"column", &get_column>(),
    {},
};

}  // namespace

const ClassSpec& CommentObject::spec() {
  static const ClassSpec s{
      .name = "tabrix.Comment",
      .basicsize = sizeof(CommentObject),
      .extra_flags = 0,
      .methods = nullptr,
      .getsets = getsets,
      .tp_new = nullptr,
      .doc = nullptr,
      .dealloc = dealloc,
  };
  return s;
}

}  // namespace tbx::py
