#include "structs/readable/snapshot.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <iterator>
#include <string>

#include "binding/errors.hpp"
#include "binding/params.hpp"
#include "binding/peek.hpp"
#include "binding/ref.hpp"
#include "structs/snapshot_builder.hpp"
#include "utils/memory.hpp"

// The fast reads below use the interpreter's internals (member descriptors, type version tags,
// the layouts that binding/peek.hpp reads, instance dicts): only on the versions peek.hpp was
// checked against. Elsewhere every cell goes through the public lookups.

namespace tbx::py {
namespace {

bool g_fast_reads = TBX_PEEK_INTERNALS;

struct Names {
  PyObject *name, *sheet_state, *merge_cells, *cells, *row, *column, *value, *formula, *data_type;
};

const Names* names() noexcept {
  static Names n{};
  static bool ready = false;
  if (!ready) {
    PyObject** slots[] = {&n.name, &n.sheet_state, &n.merge_cells, &n.cells, &n.row,
                          &n.column, &n.value, &n.formula, &n.data_type};
    const char* texts[] = {"name", "sheet_state", "merge_cells", "cells", "row",
                           "column", "value", "formula", "data_type"};
    for (size_t i = 0; i < std::size(slots); ++i) {
      *slots[i] = PyUnicode_InternFromString(texts[i]);  // kept for the process
      if (!*slots[i]) return nullptr;
    }
    ready = true;
  }
  return &n;
}

// Where a failure happened, for the PanicException message.
struct Place {
  size_t sheet;
  long long cell = -1;  // -1: a sheet field
  std::string describe(const char* field) const {
    std::string s = "sheet " + std::to_string(sheet);
    if (cell >= 0) s += ", cell " + std::to_string(cell);
    return s + ", field '" + field + "'";
  }
};

// Raises PanicException for `field`; a pending Python exception (from a property, __getattr__,
// __getitem__ of the source, or a conversion) becomes its cause and is named in the message.
std::nullptr_t fail(const Place& at, const char* field, const char* why) noexcept {
  raise_panic("tabrix.readable snapshot", "cannot read " + at.describe(field) + ": " + why);
  return nullptr;
}

// The field lookup rule: an item of a dict (or dict subclass), otherwise an attribute.
Ref field(PyObject* holder, PyObject* name) noexcept {
  if (PyDict_Check(holder)) return steal(PyObject_GetItem(holder, name));
  return steal(PyObject_GetAttr(holder, name));
}

// A text field: its UTF-8 view (valid while `o` lives), or false with PanicException set.
bool text_field(PyObject* o, const Place& at, const char* name, std::string_view& out) noexcept {
  if (load_text(o, out)) return true;
  return fail(at, name, "not a str with a UTF-8 form"), false;
}

// ---- the sheet's fields ------------------------------------------------------------------------

bool read_merges(PyObject* merges, std::vector<MergeCell>& out, const Place& at) noexcept {
  if (merges == Py_None) return true;
  if (PyUnicode_Check(merges) || !PySequence_Check(merges))
    return fail(at, "merge_cells", "expected None or a sequence of 4-number sequences"), false;
  // Tuples of the sequences, holding their items: an item's __index__ may change the lists.
  Ref seq = steal(PySequence_Tuple(merges));
  if (!seq) return fail(at, "merge_cells", "not a sequence"), false;
  const Py_ssize_t n = PyTuple_GET_SIZE(seq.get());
  out.reserve(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyTuple_GET_ITEM(seq.get(), i);
    if (PyUnicode_Check(item) || !PySequence_Check(item))
      return fail(at, "merge_cells", "each merged range must be a sequence of four integers"), false;
    Ref four = steal(PySequence_Tuple(item));
    if (!four || PyTuple_GET_SIZE(four.get()) != 4)
      return fail(at, "merge_cells", "a merged range must hold exactly four integers"), false;
    long long v[4];
    for (int k = 0; k < 4; ++k) {
      if (!load_int(PyTuple_GET_ITEM(four.get(), k), INT32_MIN, INT32_MAX, v[k]))
        return fail(at, "merge_cells", "each bound must be an integer within the signed 32-bit range"), false;
    }
    // Rows are unsigned 32-bit and columns unsigned 16-bit: a bound outside them would turn into
    // a different range, so it is refused rather than wrapped.
    if (v[0] < 0 || v[1] < 0 || v[2] < 0 || v[2] > UINT16_MAX || v[3] < 0 || v[3] > UINT16_MAX)
      return fail(at, "merge_cells", "rows must lie in 0..4294967295 and columns in 0..65535"), false;
    out.push_back({static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1]),
                   static_cast<uint16_t>(v[2]), static_cast<uint16_t>(v[3])});
  }
  return true;
}

// What a source sheet gives besides its cells. The texts view `name` and `state`.
struct SheetFields {
  Ref name, state, cells;
  std::string_view name_text, state_text;
  std::vector<MergeCell> merges;
};

bool read_sheet_fields(PyObject* source, const Names& nm, const Place& at, SheetFields& out) noexcept {
  out.name = field(source, nm.name);
  if (!out.name) return fail(at, "name", "missing or unreadable"), false;
  if (!text_field(out.name.get(), at, "name", out.name_text)) return false;
  out.state = field(source, nm.sheet_state);
  if (!out.state) return fail(at, "sheet_state", "missing or unreadable"), false;
  if (!text_field(out.state.get(), at, "sheet_state", out.state_text)) return false;
  Ref merges = field(source, nm.merge_cells);
  if (!merges) return fail(at, "merge_cells", "missing or unreadable"), false;
  if (!read_merges(merges.get(), out.merges, at)) return false;
  out.cells = steal(PyObject_GetAttr(source, nm.cells));  // always an attribute
  if (!out.cells) return fail(at, "cells", "missing or unreadable"), false;
  if (!PyList_Check(out.cells.get())) return fail(at, "cells", "expected a list"), false;
  return true;
}

// ---- one cell, by the public lookups -----------------------------------------------------------

constexpr int kCellFields = 5;
constexpr const char* kCellFieldNames[kCellFields] = {"row", "column", "value", "formula", "data_type"};

// Reads one source cell and hands its fields to `b`, or returns false with PanicException set.
// Each field object is held until the record is made, as a later lookup may run Python code
// that drops the object's other references.
bool read_cell(PyObject* src, PyObject* const* names, const Place& at, SnapshotBuilder& b) noexcept {
  CellFields f{};
  Ref v[kCellFields];
  long long row, col;
  for (int k = 0; k < kCellFields; ++k) {
    const char* name = kCellFieldNames[k];
    v[k] = field(src, names[k]);
    if (!v[k]) return fail(at, name, "missing or unreadable"), false;
    PyObject* o = v[k].get();
    switch (k) {
      case 0:
        if (!load_int(o, 0, UINT32_MAX, row)) return fail(at, name, "not an integer within 0..4294967295"), false;
        break;
      case 1:
        if (!load_int(o, 0, UINT16_MAX, col)) return fail(at, name, "not an integer within 0..65535"), false;
        break;
      case 2:
        f.has_value = o != Py_None;
        if (f.has_value && !text_field(o, at, name, f.value)) return false;
        break;
      case 3:
        f.has_formula = o != Py_None;
        if (f.has_formula && !text_field(o, at, name, f.formula)) return false;
        break;
      case 4:
        if (!text_field(o, at, name, f.data_type)) return false;
        break;
    }
  }
  f.row = static_cast<uint32_t>(row);
  f.col = static_cast<uint16_t>(col);
  f.read_value();
  b.add(f);
  return true;
}

// ---- one cell, by plain loads ------------------------------------------------------------------
// The five cell fields are read a million times from objects of one or two types, so how each
// is read is worked out once per type. A field that the type declares in __slots__ (a member
// descriptor, which attribute lookup always prefers) is read straight from the object; so is a
// field of a plain class with no class attribute of those names, from the values its instances
// keep inline (at indexes learnt from the first cells); a type whose instances keep their
// attributes in a dict at a fixed offset, again with no class attribute of those names, is read
// from that dict; an exact dict by its entries. Only what the peek
// conversions take is read this way, with no reference counts and no Python code run; anything
// else goes to read_cell(), which then gives the same result or reports the failure.

#if TBX_PEEK_INTERNALS

struct TypePlan {
  PyTypeObject* type = nullptr;
  unsigned int version = 0;
  Py_ssize_t member[kCellFields] = {};  // offsets of the fields in the object
  bool members = false;                 // every field is at its offset (a member or an inline value)
  bool in_dict = false;                 // every field can only be in the instance dict
  bool inline_values = false;           // the offsets are those of inline values, found by samples
  unsigned char capacity = 0;           // inline values an object must have for the offsets to hold
};

#if PY_VERSION_HEX < 0x030E0000
// Instances of plain classes keep their attributes in values right after the object header, at
// the indexes of the names in the keys their type shares; the interpreter's own specialised
// attribute loads read them there while `valid` is set, and so are they read here. Laid out as in
// the interpreter's dict header (3.13).
struct InlineValues {
  uint8_t capacity, size, embedded, valid;
  PyObject* values[1];
};
constexpr Py_ssize_t kValuesAt = sizeof(PyObject);
#define TBX_INLINE_VALUES 1
#else
#define TBX_INLINE_VALUES 0
#endif

// The object a __slots__ member at `offset` of `o` holds (borrowed), or null when unset.
[[gnu::always_inline]] inline PyObject* member_at(PyObject* o, Py_ssize_t offset) noexcept {
  return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(o) + offset);
}

// The data types of the cells read last: a source hands the same few str objects ("s", "n") to
// its cells, often alternating within a row, so the view and code of the two seen last are
// worked out once each. Each object is held, so that no other str can take its address while it
// is remembered (and as only exact strs are held, letting one go runs no Python code).
class LastDataType {
 public:
  struct Entry {
    std::string_view text;
    DataType code = DataType::Other;
  };

  // The entry of `o` (null when a member is unset), or null when `o` is not a compact ASCII str.
  [[gnu::always_inline]] inline const Entry* find(PyObject* o) noexcept {
    if (o == seen_[0]) return &entry_[0];
    if (o == seen_[1]) return &entry_[1];
    return fill(o);
  }

 private:
  const Entry* fill(PyObject* o) noexcept {
    std::string_view text;
    if (!o || !peek::ascii_text(o, text)) return nullptr;
    const unsigned k = older_;
    older_ ^= 1;
    held_[k] = borrow(o);
    seen_[k] = o;
    entry_[k] = {text, data_type_code(text).value_or(DataType::Other)};
    return &entry_[k];
  }

  // An address that is no object's, for the entries not filled yet (a null member is no match).
  static inline const char kNone = 0;
  PyObject* seen_[2] = {reinterpret_cast<PyObject*>(const_cast<char*>(&kNone)),
                        reinterpret_cast<PyObject*>(const_cast<char*>(&kNone))};
  Entry entry_[2];
  Ref held_[2];
  unsigned char older_ = 0;  // the entry a new object replaces
};

// The fields of a cell from its five field objects (borrowed, null where unset) into `out`, as
// read_cell() sets them; false when any of them needs the general read. Every field a record is
// made from is set, so one CellFields serves a whole run.
[[gnu::always_inline]] inline bool take_fields(PyObject* row, PyObject* col, PyObject* value, PyObject* formula,
                                               PyObject* type, CellFields& out, LastDataType& last) noexcept {
  uint32_t r, c;
  if (!row || !col || !peek::small_index(row, r) || !peek::small_index(col, c) || c > UINT16_MAX) return false;
  const LastDataType::Entry* dt = last.find(type);
  if (!dt) return false;
  out.has_value = value != Py_None;
  if (out.has_value && (!value || !peek::text(value, out.value))) return false;
  out.has_formula = formula != Py_None;
  if (out.has_formula && (!formula || !peek::text(formula, out.formula))) return false;
  out.row = r;
  out.col = static_cast<uint16_t>(c);
  out.data_type = dt->text;
  out.code = dt->code;
  if (out.has_value) {
    if (out.code == DataType::S) out.parsed.kind = Kind::Text;
    else read_value_into(out.value, out.parsed);
  }
  return true;
}

// The field objects of a small dict whose keys are the interned field names (as keyword
// arguments and attribute assignments in source code make them). PyDict_Next runs no Python
// code; a key that is an equal but distinct str is not matched, and the general read handles
// that cell.
bool dict_fields(PyObject* dict, PyObject* const* names, PyObject** v) noexcept {
  const Py_ssize_t size = PyDict_GET_SIZE(dict);
  if (size > 16) return false;
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  int expected = 0;  // keys written in the usual order match the first name tried
  for (Py_ssize_t seen = 0; seen < size && PyDict_Next(dict, &pos, &key, &value); ++seen) {
    if (expected < kCellFields && key == names[expected]) {
      v[expected++] = value;
      continue;
    }
    for (int k = 0; k < kCellFields; ++k) {
      if (key == names[k]) {
        v[k] = value;
        break;
      }
    }
  }
  return true;
}

// Source cells live all over the heap: each is loaded this many cells before its use.
constexpr Py_ssize_t kAhead = 8;

// Reads runs of cells by plain loads. No Python code runs during a run (the one call into the
// interpreter makes the UTF-8 form of a str, and nothing is freed but exact strs), so a type
// checked once stays as checked until the run ends; the caller ends it at any cell that needs the general read, which may run Python
// code, and the next run checks types again.
class FastReader {
 public:
  explicit FastReader(PyObject* const* names) : names_(names) {}

  // Reads cells [i, end) of `items` into `b` while it can; returns the index of the first cell
  // that needs the general read (or `end`).
  [[gnu::always_inline]] inline Py_ssize_t read_run(PyObject* const* items, Py_ssize_t i, Py_ssize_t end,
                                                    SnapshotBuilder& b) noexcept {
    while (i < end) {
      if (i + kAhead < end) memory::prefetch(items[i + kAhead]);
      PyObject* src = items[i];
      PyObject* v[kCellFields] = {};
      if (PyDict_CheckExact(src)) {
        if (!dict_fields(src, names_, v)) return i;
      } else {
        TypePlan& p = plan_of(Py_TYPE(src));
        if (p.inline_values && !p.members) learn_inline_values(items, i, end, p);
        if (p.members) {
          const Py_ssize_t stop =
              p.inline_values ? read_members<true>(items, i, end, p, b) : read_members<false>(items, i, end, p, b);
          // A cell of the type that was not read needs the general read; a cell of another type
          // starts a plan of its own.
          if (stop == end || Py_TYPE(items[stop]) == p.type) return stop;
          i = stop;
          continue;
        }
        if (!p.in_dict) return i;
        PyObject** dict = _PyObject_GetDictPtr(src);
        if (!dict || !*dict || !PyDict_CheckExact(*dict) || !dict_fields(*dict, names_, v)) return i;
      }
      if (!take_fields(v[0], v[1], v[2], v[3], v[4], f_, last_type_)) return i;
      b.add(f_);  // copies the texts before any Python code runs again
      ++i;
    }
    return i;
  }

 private:
  // Reads the cells from `i` on while they are of the type of `p`, whose fields are at its
  // offsets; returns the index of the first cell not read.
  template <bool kInlineValues>
  Py_ssize_t read_members(PyObject* const* items, Py_ssize_t i, Py_ssize_t end, const TypePlan& p,
                          SnapshotBuilder& b) noexcept {
    PyTypeObject* const type = p.type;
    const Py_ssize_t row = p.member[0], col = p.member[1], value = p.member[2], formula = p.member[3],
                     data_type = p.member[4];
    [[maybe_unused]] const unsigned char capacity = p.capacity;
    auto read = [&](PyObject* src) __attribute__((always_inline)) {
      if (Py_TYPE(src) != type) return false;
#if TBX_INLINE_VALUES
      if constexpr (kInlineValues) {
        // Values taken over by a dict of the object's own are no longer valid.
        const auto* values = reinterpret_cast<const InlineValues*>(reinterpret_cast<char*>(src) + kValuesAt);
        if (!values->valid || values->capacity < capacity) return false;
      }
#endif
      if (!take_fields(member_at(src, row), member_at(src, col), member_at(src, value), member_at(src, formula),
                       member_at(src, data_type), f_, last_type_))
        return false;
      b.add(f_);  // copies the texts before any Python code runs again
      return true;
    };
    for (; i + kAhead < end; ++i) {
      memory::prefetch(items[i + kAhead]);
      // The row and the value of a cell half as far ahead, whose object was loaded by now.
      PyObject* next = items[i + kAhead / 2];
      bool loaded = Py_TYPE(next) == type;
#if TBX_INLINE_VALUES
      if constexpr (kInlineValues) {
        const auto* values = reinterpret_cast<const InlineValues*>(reinterpret_cast<char*>(next) + kValuesAt);
        loaded = loaded && values->capacity >= capacity;
      }
#endif
      if (loaded) {
        memory::prefetch(member_at(next, row));
        if (PyObject* v = member_at(next, value)) memory::prefetch(v);
      }
      if (!read(items[i])) return i;
    }
    for (; i < end; ++i) {
      if (!read(items[i])) return i;
    }
    return i;
  }

  // The indexes of the fields among the inline values of the type of `p`, from the cells of that
  // type at `i` on: the index of a field is where its object sits in every sample (the attribute
  // lookup reads the field there, and more than one place holding it leaves more samples to
  // decide). Sets the offsets and p.members when every field has one place; otherwise the type
  // is read by the general path.
  void learn_inline_values(PyObject* const* items, Py_ssize_t i, Py_ssize_t end, TypePlan& p) noexcept {
    p.inline_values = false;  // unless every index is found
#if TBX_INLINE_VALUES
    constexpr Py_ssize_t kSamples = 16;
    uint64_t places[kCellFields];
    std::fill(std::begin(places), std::end(places), ~uint64_t{0});
    int capacity = 64;
    for (const Py_ssize_t last = std::min(end, i + kSamples); i < last; ++i) {
      PyObject* o = items[i];
      if (Py_TYPE(o) != p.type) break;
      const auto* values = reinterpret_cast<const InlineValues*>(reinterpret_cast<char*>(o) + kValuesAt);
      if (!values->valid) continue;
      // The type has no attribute of these names and the generic lookup: no Python code runs.
      Ref got[kCellFields];
      bool all = true;
      for (int k = 0; k < kCellFields && all; ++k) all = bool(got[k] = steal(PyObject_GetAttr(o, names_[k])));
      if (!all) {  // a field missing: that cell is for the general read
        PyErr_Clear();
        continue;
      }
      capacity = std::min<int>(capacity, values->capacity);
      bool unique = true;
      for (int k = 0; k < kCellFields; ++k) {
        uint64_t here = 0;
        for (int j = 0; j < capacity; ++j) here |= uint64_t{values->values[j] == got[k].get()} << j;
        places[k] &= here;
        unique = unique && std::has_single_bit(places[k]);
      }
      if (unique) {
        int most = 0;
        for (int k = 0; k < kCellFields; ++k) {
          const int j = std::countr_zero(places[k]);
          p.member[k] = kValuesAt + static_cast<Py_ssize_t>(offsetof(InlineValues, values)) +
                        j * static_cast<Py_ssize_t>(sizeof(PyObject*));
          most = std::max(most, j);
        }
        p.capacity = static_cast<unsigned char>(most + 1);
        p.inline_values = p.members = true;
        return;
      }
    }
#else
    (void)items, (void)i, (void)end;
#endif
  }

  TypePlan& plan_of(PyTypeObject* t) noexcept {
    // A plan is used while its type's version tag stands: any change to the type (a new
    // attribute, a changed descriptor) gives the type a new tag.
    for (TypePlan& p : plans_) {
      if (p.type == t && p.version != 0 && p.version == t->tp_version_tag) return p;
    }
    TypePlan& p = plans_[next_++ % std::size(plans_)];
    p = TypePlan{};
    p.type = t;
    p.version = PyUnstable_Type_AssignVersionTag(t) ? t->tp_version_tag : 0;
    // A dict subclass is read by items, whatever attributes its type declares; a type with its
    // own attribute hook by the ordinary lookup.
    if (p.version == 0 || PyType_IsSubtype(t, &PyDict_Type) || t->tp_getattro != PyObject_GenericGetAttr) return p;
    // Objects whose dict the interpreter manages itself (plain classes) keep their attributes in
    // inline values (read at the indexes that samples show) or in a dict of their own (read by
    // the ordinary lookup).
    const bool plain_dict = t->tp_dictoffset != 0 && !PyType_HasFeature(t, Py_TPFLAGS_MANAGED_DICT);
    const bool inline_values = TBX_INLINE_VALUES && PyType_HasFeature(t, Py_TPFLAGS_INLINE_VALUES) &&
                               PyType_HasFeature(t, Py_TPFLAGS_MANAGED_DICT) &&
                               t->tp_basicsize == static_cast<Py_ssize_t>(sizeof(PyObject));
    p.members = p.in_dict = p.inline_values = true;
    for (int k = 0; k < kCellFields; ++k) {
      PyObject* d = _PyType_Lookup(t, names_[k]);
      const bool member = d && Py_IS_TYPE(d, &PyMemberDescr_Type) &&
                          reinterpret_cast<PyMemberDescrObject*>(d)->d_member->type == Py_T_OBJECT_EX &&
                          !(reinterpret_cast<PyMemberDescrObject*>(d)->d_member->flags & Py_AUDIT_READ);
      if (member) p.member[k] = reinterpret_cast<PyMemberDescrObject*>(d)->d_member->offset;
      p.members = p.members && member;
      p.in_dict = p.in_dict && !d && plain_dict;
      p.inline_values = p.inline_values && !d && inline_values;
    }
    if (p.inline_values) p.members = false;  // the offsets are learnt from the first cells
    return p;
  }

  PyObject* const* names_;
  LastDataType last_type_;
  CellFields f_{};
  TypePlan plans_[4];
  size_t next_ = 0;
};

#endif  // TBX_PEEK_INTERNALS

// ---- the cells -------------------------------------------------------------------------------

// Every element of `cells`, walked by index while the index is below both the list's starting
// and current lengths (Python code run by a field lookup can change the list), into `b`.
bool read_cells(PyObject* cells, const Names& nm, Place at, SnapshotBuilder& b) noexcept {
  PyObject* const names[kCellFields] = {nm.row, nm.column, nm.value, nm.formula, nm.data_type};
  const Py_ssize_t n0 = PyList_GET_SIZE(cells);
#if TBX_PEEK_INTERNALS
  FastReader fast(names);
  const bool use_fast = g_fast_reads;
#endif
  for (Py_ssize_t i = 0; i < n0 && i < PyList_GET_SIZE(cells); ++i) {
#if TBX_PEEK_INTERNALS
    if (use_fast) {
      // The list cannot change during a run: no Python code runs in it.
      i = fast.read_run(PySequence_Fast_ITEMS(cells), i, std::min(n0, PyList_GET_SIZE(cells)), b);
      if (i == std::min(n0, PyList_GET_SIZE(cells))) break;
    }
#endif
    Ref item = borrow(PyList_GET_ITEM(cells, i));  // held: the lookups may drop the list's reference
    at.cell = i;
    if (!read_cell(item.get(), names, at, b)) return false;
  }
  return true;
}

}  // namespace

bool snapshot_fast_reads() noexcept { return g_fast_reads; }
void set_snapshot_fast_reads(bool on) noexcept { g_fast_reads = on && TBX_PEEK_INTERNALS; }

SheetHandle build_snapshot(PyObject* source, size_t index) noexcept {
  const Names* nm = names();
  if (!nm) return {};
  const Place at{index};
  SheetFields sf;
  if (!read_sheet_fields(source, *nm, at, sf)) return {};
  SnapshotBuilder b(sf.name_text, sf.state_text, static_cast<size_t>(PyList_GET_SIZE(sf.cells.get())));
  b.set_merges(std::move(sf.merges));
  if (!read_cells(sf.cells.get(), *nm, at, b)) return {};
  return b.finish();
}

}  // namespace tbx::py
