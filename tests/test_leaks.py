"""Leak checks by repetition: every public call, successful or failing, repeated thousands of
times, leaves no engine record, no Python object and no reference behind.

Four meters, each blind to what the others see:
- `_testing.live_cells()` counts engine cell records; the fixtures below hang cells under every
  book, sheet, service and finder, so a leaked record of any kind leaks cells too;
- `sys.getallocatedblocks()` counts the interpreter's memory blocks: a result or temporary whose
  reference is never dropped leaks at least one block per call;
- `sys.getrefcount` of every argument (and of what the arguments contain) catches a reference
  taken and never given back, which allocates nothing.
- the process resident size, the catch-all for engine memory that is neither a cell nor a
  Python object (texts, vectors, sheet and finder records).
"""

import contextlib
import datetime as dt
import decimal
import gc
import os
import sys
import weakref
from types import SimpleNamespace as NS
from typing import Any, Callable, NamedTuple

import pytest

import tabrix
from tabrix import _testing, readable

ROUNDS = 3000  # calls per case in the per-case check
WARM_UP = 200

# A text argument large enough that a leaked copy per call shows in the resident size.
TEXT = "leak-probe " * 100


class Case(NamedTuple):
    id: str
    target: Callable[[Any], Callable]  # world -> the callable
    args: Callable[[Any], tuple]  # world -> positional arguments, built once per test
    kwargs: dict
    raises: Any  # None, an exception class, or "PanicException"
    # Positions of arguments that belong to the interpreter, not to the call under test: the
    # attribute name given to getattr/setattr/delattr is an interned str that the interpreter's
    # attribute caches take and drop references to as they please.
    unwatched: tuple = ()


def call(id, target, args=lambda w: (), raises=None, **kwargs):
    return Case(id, target, args, kwargs, raises)


CLASS_OF = {
    "book": "Book", "service": "Service", "report": "Service", "sheet": "Sheet", "cell": "Cell",
    "comment": "Comment", "finder": "Finder", "rsheet": "ReadableSheet", "rcell": "ReadableCell",
}


def meth(obj, member, args=lambda w: (), raises=None, **kwargs):
    """A member of one of the world's objects (`obj` names it), called with `args(world)`;
    `member` may carry a tag naming the variant, as in "cell[row -1]"."""
    name = member.split("[")[0]
    return Case(f"{CLASS_OF[obj]}.{member}", lambda w: getattr(getattr(w, obj), name), args, kwargs, raises)


def get(cls, attr, obj):
    return Case(f"{cls}.{attr}", lambda w: getattr, lambda w: (getattr(w, obj), attr), {}, None, (1,))


def put(cls, attr, obj, value, raises=None, tag=""):
    args = lambda w: (getattr(w, obj), attr, value(w))  # noqa: E731
    return Case(f"{cls}.{attr}[set{tag}]", lambda w: setattr, args, {}, raises, (1,))


def delete(cls, attr, obj):
    return Case(f"{cls}.{attr}[del]", lambda w: delattr, lambda w: (getattr(w, obj), attr), {}, AttributeError, (1,))


def show(cls, obj):
    return Case(f"{cls}.__repr__", lambda w: repr, lambda w: (getattr(w, obj),), {}, None)


# --- The world the calls run in --------------------------------------------------------------


class Conn:
    """Stands for a database connection handed to a Service."""


class Report(tabrix.Service):
    def __new__(cls, conn_db, title):
        return super().__new__(cls, conn_db)

    def __init__(self, conn_db, title):
        self.title = title

    def summary_0(self, sheets, /, **kwargs):
        return len(sheets)


def source_cell(row, col, value, data_type="s"):
    return NS(row=row, column=col, value=value, formula=None, data_type=data_type)


def source_sheet(name, cells, merge_cells=None):
    return NS(name=name, sheet_state="visible", merge_cells=merge_cells, cells=cells)


def good_cells():
    cells = [source_cell(r, c, f"v{r}.{c}") for r in range(1, 6) for c in range(1, 4)]
    cells += [source_cell(6, 1, "Start"), source_cell(7, 2, "42", "n"), source_cell(8, 1, "End")]
    cells.append({"row": 9, "column": 1, "value": None, "formula": "=A1", "data_type": "f"})
    return cells


class Raising:
    def __getattr__(self, name):
        raise RuntimeError(f"no {name} today")


def hostile_sources():
    """Source lists whose second sheet fails, after the first sheet (and, for the cell faults,
    all but the last cell of the second) was built."""

    def tail(bad_cell):
        return [source_sheet("ok", good_cells()), source_sheet("bad", good_cells() + [bad_cell])]

    def sheet(**fields):
        base = dict(name="bad", sheet_state="visible", merge_cells=None, cells=good_cells())
        return [source_sheet("ok", good_cells()), NS(**{**base, **fields})]

    no_type = NS(row=1, column=1, value="x", formula=None)
    return {
        "row float": tail(source_cell(1.0, 1, "x")),
        "row huge": tail(source_cell(10**30, 1, "x")),
        "column 65536": tail(source_cell(1, 65536, "x")),
        "value int": tail(source_cell(1, 1, 42)),
        "value surrogate": tail(source_cell(1, 1, "\ud800")),
        "data_type None": tail(source_cell(1, 1, "x", None)),
        "field missing": tail(no_type),
        "getattr raises": tail(Raising()),
        "name None": sheet(name=None),
        "merge str": sheet(merge_cells="A1:B2"),
        "merge three": sheet(merge_cells=[(1, 2, 3)]),
        "merge huge": sheet(merge_cells=[(1, 2, 3, 4), (10**30, 1, 1, 1)]),
        "merge column": sheet(merge_cells=[(1, 2, 3, 70000)]),
        "cells tuple": sheet(cells=tuple(good_cells())),
        "plain dict": [source_sheet("ok", good_cells()), {"name": "d", "sheet_state": "v", "merge_cells": None}],
    }


def make_world():
    w = NS()
    w.conn = Conn()
    w.book = tabrix.Book()
    w.sheet = w.book.add_sheet("Data")
    for r in range(1, 6):
        for c in range(1, 4):
            w.sheet.cell(r, c, f"v{r}.{c}")
    w.sheet.cell(6, 1, "Start")
    w.sheet.cell(8, 1, "End")
    w.sheet.add_merge_cells(1, 2, 1, 3)
    w.sheet.add_comment(1, 1, "note", "me")
    w.sheet.set_height_row(2, 30.0)
    w.sheet.set_width_column(2, 12.5)
    w.cell = w.sheet.cell(7, 2, "7")
    w.comment = w.sheet.comments[0]
    w.service = tabrix.Service(w.conn)
    w.service._add_sheet("Svc").cell(1, 1, "svc")
    w.report = Report(w.conn, "r")
    w.sources = [source_sheet("Data", good_cells(), [(1, 2, 1, 3)]), source_sheet("Other", good_cells())]
    w.finder = readable.Finder(w.sources)
    w.rsheet = w.finder.sheets[0]
    w.rcells = w.rsheet.cells
    w.rcell = w.rcells[0]
    w.names = ["Data", "Nope"]
    w.rows = [1, 2, 9, 2]
    w.hostile = hostile_sources()
    w.naive = dt.datetime(2024, 2, 29, 12, 30, 1, 250000)
    w.aware = dt.datetime(2024, 2, 29, tzinfo=dt.timezone.utc)
    return w


def new_book(w):
    return tabrix.Book()


def new_sheet(w):
    return tabrix.Book().add_sheet("new")


def copied_sheet(w):
    return tabrix.Book().copy_sheet(w.sheet)


def on_fresh(make, member):
    """For members that grow what they are called on: each call goes to a new object made by
    `make(world)`, so that thousands of calls measure the call, not a growing book."""

    def target(w):
        def per_call(*args, **kwargs):
            return getattr(make(w), member)(*args, **kwargs)

        return per_call

    return target


# --- The table ---------------------------------------------------------------------------------

R = readable
MODULE = [
    call("tabrix.version", lambda w: tabrix.version),
    call("tabrix.column_number_to_letter", lambda w: tabrix.column_number_to_letter, lambda w: (16384,)),
    call("tabrix.column_number_to_letter[str]", lambda w: tabrix.column_number_to_letter, lambda w: ("A",), TypeError),
    call("tabrix.column_number_to_letter[huge]", lambda w: tabrix.column_number_to_letter, lambda w: (2**70,),
         OverflowError),
    call("tabrix.get_letter_coordinate", lambda w: tabrix.get_letter_coordinate, lambda w: (3, 2)),
    call("tabrix.get_letter_coordinate[neg]", lambda w: tabrix.get_letter_coordinate, lambda w: (-1, 2),
         OverflowError),
]

BOOK = [
    call("Book()", lambda w: tabrix.Book),
    call("Book()[arg]", lambda w: tabrix.Book, lambda w: (w.conn,), TypeError),
    get("Book", "sheets", "book"),
    call("Book.add_sheet", on_fresh(new_book, "add_sheet"), lambda w: (TEXT,), sheet_state="hidden"),
    meth("book", "add_sheet[None]", lambda w: (None,), TypeError),
    meth("book", "add_sheet[state None]", lambda w: (TEXT, None), TypeError),
    call("Book.copy_sheet", on_fresh(new_book, "copy_sheet"), lambda w: (w.sheet,)),
    meth("book", "copy_sheet[book]", lambda w: (w.book,), TypeError),
    meth("book", "get_sheet_index", lambda w: (0,)),
    meth("book", "get_sheet_index[none]", lambda w: (-1,)),
    meth("book", "get_sheet_index[2**31]", lambda w: (2**31,), OverflowError),
    meth("book", "get_sheet_index[str]", lambda w: ("0",), TypeError),
    meth("book", "get_sheet_name", lambda w: ("Data",)),
    meth("book", "get_sheet_name[miss]", lambda w: (TEXT,)),
    meth("book", "get_sheet_name[bytes]", lambda w: (b"Data",), TypeError),
    meth("book", "to_json"),
    meth("book", "to_dict"),
    show("Book", "book"),
]

SERVICE = [
    call("Service()", lambda w: tabrix.Service, lambda w: (w.conn,)),
    call("Service()[no arg]", lambda w: tabrix.Service, raises=TypeError),
    call("Service()[subclass]", lambda w: Report, lambda w: (w.conn, TEXT)),
    get("Service", "_conn_db", "service"),
    get("Service", "_sheets", "service"),
    meth("service", "summary_0", lambda w: (w.rows,), NotImplementedError, k=TEXT),
    meth("service", "summary_0[tuple]", lambda w: ((1,),), TypeError),
    meth("report", "summary_0[override]", lambda w: (w.rows,)),
    meth("service", "_fmt_0", raises=NotImplementedError, a=TEXT, b=1),
    meth("service", "_fmt_0[positional]", lambda w: (TEXT,), TypeError),
    call("Service._add_sheet", on_fresh(lambda w: tabrix.Service(w.conn), "_add_sheet"), lambda w: (TEXT,)),
    meth("service", "_add_sheet[int]", lambda w: (1,), TypeError),
    call("Service._copy_sheet", on_fresh(lambda w: tabrix.Service(w.conn), "_copy_sheet"), lambda w: (w.sheet,)),
    meth("service", "_copy_sheet[cell]", lambda w: (w.cell,), TypeError),
    meth("service", "_get_sheet_index", lambda w: (0,)),
    meth("service", "_get_sheet_index[huge]", lambda w: (-(2**80),), OverflowError),
    meth("service", "_get_sheet_name", lambda w: ("Svc",)),
    meth("service", "to_json"),
    meth("service", "to_dict"),
    show("Service", "service"),
    call("Service.__repr__[subclass]", lambda w: repr, lambda w: (w.report,)),
]

SHEET = [
    call("Sheet()", lambda w: tabrix.Sheet, raises=TypeError),
    get("Sheet", "name", "sheet"),
    put("Sheet", "name", "sheet", lambda w: "Data"),
    put("Sheet", "name", "sheet", lambda w: 5, TypeError, " int"),
    delete("Sheet", "name", "sheet"),
    get("Sheet", "sheet_state", "sheet"),
    put("Sheet", "sheet_state", "sheet", lambda w: "hidden", AttributeError),
    get("Sheet", "max_row", "sheet"),
    get("Sheet", "max_column", "sheet"),
    get("Sheet", "cells", "sheet"),
    get("Sheet", "merge_cells", "sheet"),
    get("Sheet", "comments", "sheet"),
    meth("sheet", "set_sheet_state", lambda w: ("visible",)),
    meth("sheet", "set_sheet_state[None]", lambda w: (None,), TypeError),
    call("Sheet.add_merge_cells", on_fresh(new_sheet, "add_merge_cells"), lambda w: (1, 2, 1, 3)),
    meth("sheet", "add_merge_cells[neg]", lambda w: (1, 2, -1, 3), OverflowError),
    call("Sheet.add_comment", on_fresh(new_sheet, "add_comment"), lambda w: (1, 1, TEXT, "me")),
    meth("sheet", "add_comment[author None]", lambda w: (1, 1, TEXT, None), TypeError),
    meth("sheet", "cell", lambda w: (1, 2, TEXT)),
    call("Sheet.cell[new]", on_fresh(new_sheet, "cell"), lambda w: (4294967295, 65535, TEXT)),
    meth("sheet", "cell[fetch]", lambda w: (1, 1)),
    meth("sheet", "cell[row -1]", lambda w: (-1, 1, TEXT), OverflowError),
    meth("sheet", "cell[row float]", lambda w: (1.5, 1, TEXT), TypeError),
    meth("sheet", "cell[value int]", lambda w: (1, 1, 12), TypeError),
    meth("sheet", "cell[surrogate]", lambda w: (1, 1, "\udc80" + TEXT), UnicodeEncodeError),
    meth("sheet", "cell[keyword]", raises=TypeError, row=1, col=1, colour="red"),
    meth("sheet", "get_value_cell", lambda w: (1, 1)),
    meth("sheet", "get_value_cell[col huge]", lambda w: (1, 2**64), OverflowError),
    call("Sheet.delete_cols", on_fresh(copied_sheet, "delete_cols"), lambda w: (1, 1)),
    meth("sheet", "delete_cols[str]", lambda w: ("1", 1), TypeError),
    call("Sheet.delete_rows", on_fresh(copied_sheet, "delete_rows"), lambda w: (2, 3)),
    meth("sheet", "delete_rows[neg]", lambda w: (1, -1), OverflowError),
    meth("sheet", "set_height_row", lambda w: (2, 31.5)),
    meth("sheet", "set_height_row[str]", lambda w: (2, "31"), TypeError),
    meth("sheet", "set_hidden_row", lambda w: (3, True)),
    meth("sheet", "set_hidden_row[int]", lambda w: (3, 1), TypeError),
    meth("sheet", "set_width_column", lambda w: (2, 10)),
    meth("sheet", "set_width_column[huge]", lambda w: (2, 10**400), OverflowError),
    meth("sheet", "set_hidden_column", lambda w: (3, False)),
    meth("sheet", "set_hidden_column[None]", lambda w: (3, None), TypeError),
    meth("sheet", "get_height_by_row", lambda w: (2,)),
    meth("sheet", "get_hidden_by_row", lambda w: (3,)),
    meth("sheet", "get_width_by_column", lambda w: (2,)),
    meth("sheet", "get_hidden_by_column", lambda w: (3,)),
    meth("sheet", "get_hidden_by_column[neg]", lambda w: (-3,), OverflowError),
    meth("sheet", "get_cells_by_range"),
    meth("sheet", "get_cells_by_range[bounds]", lambda w: (1, None, 2, 3)),
    meth("sheet", "get_cells_by_range[float]", lambda w: (1.0,), TypeError),
    meth("sheet", "find_cell_by_regex", lambda w: ("v3",)),
    meth("sheet", "find_cell_by_regex[None]", lambda w: (None,), TypeError),
    meth("sheet", "find_cell_by_str", lambda w: ("Start",)),
    meth("sheet", "find_cell_by_letter", lambda w: ("B3",)),
    meth("sheet", "find_cell_by_letter[panic]", lambda w: ("1A" + TEXT,), "PanicException"),
    meth("sheet", "find_cells_by_regex", lambda w: ("v",)),
    meth("sheet", "find_cells_by_str", lambda w: ("End",)),
    meth("sheet", "find_cells_for_rows_by_regex", lambda w: ("v", 2)),
    meth("sheet", "find_cells_for_cols_by_regex", lambda w: ("v", 3)),
    meth("sheet", "find_cells_for_cols_by_regex[neg]", lambda w: ("v", -3), OverflowError),
    meth("sheet", "find_cells_multi_regex", lambda w: ("Start", "End")),
    meth("sheet", "find_cells_between_regex", lambda w: ("Start", "End")),
    meth("sheet", "find_cells_range_rows", lambda w: (2, 4)),
    meth("sheet", "find_cells_range_cols", lambda w: (1, 2)),
    meth("sheet", "find_value_by_coords", lambda w: (2, 2)),
    meth("sheet", "find_value_by_coords[miss]", lambda w: (99, 2)),
    show("Sheet", "sheet"),
]

CELL = [
    call("Cell()", lambda w: tabrix.Cell, raises=TypeError),
    *(
        get("Cell", a, "cell")
        for a in (
            "row", "column", "letter", "data_type", "is_formula", "is_value_bool", "is_value_numeric",
            "is_value_integer", "is_value_datetime", "is_value_empty", "value", "formula", "style",
            "hidden_value",
        )
    ),
    put("Cell", "value", "cell", lambda w: "7"),
    put("Cell", "value", "cell", lambda w: 7, TypeError, " int"),
    put("Cell", "formula", "cell", lambda w: "=A1+" + TEXT),
    delete("Cell", "formula", "cell"),
    put("Cell", "style", "cell", lambda w: TEXT),
    put("Cell", "style", "cell", lambda w: None, TypeError, " None"),
    put("Cell", "hidden_value", "cell", lambda w: TEXT),
    put("Cell", "row", "cell", lambda w: 3, AttributeError),
    meth("cell", "set_value_number", lambda w: (2.5,)),
    meth("cell", "set_value_number[str]", lambda w: ("2.5",), TypeError),
    meth("cell", "set_value_integer", lambda w: (-(2**31),)),
    meth("cell", "set_value_integer[2**31]", lambda w: (2**31,), OverflowError),
    meth("cell", "set_value_bool", lambda w: (True,)),
    meth("cell", "set_value_bool[int]", lambda w: (1,), TypeError),
    meth("cell", "set_value_datetime", lambda w: (w.naive,)),
    meth("cell", "set_value_datetime[aware]", lambda w: (w.aware,), TypeError),
    meth("cell", "set_value_datetime[date]", lambda w: (w.naive.date(),), TypeError),
    meth("cell", "set_value_datetime[missing]", raises=TypeError),
    show("Cell", "cell"),
]

COMMENT = [
    call("Comment()", lambda w: tabrix.Comment, raises=TypeError),
    *(get("Comment", a, "comment") for a in ("author", "text", "coordinate", "row", "column")),
    put("Comment", "author", "comment", lambda w: "me"),
    put("Comment", "text", "comment", lambda w: TEXT),
    put("Comment", "text", "comment", lambda w: b"x", TypeError, " bytes"),
    delete("Comment", "author", "comment"),
    put("Comment", "coordinate", "comment", lambda w: (1, 1), AttributeError),
]

FINDER = [
    call("Finder()", lambda w: R.Finder, lambda w: (w.sources,)),
    call("Finder()[tuple]", lambda w: R.Finder, lambda w: (tuple(w.sources),), TypeError),
    call("Finder()[empty]", lambda w: R.Finder, lambda w: ([],)),
    *(
        call(f"Finder()[{tag}]", lambda w: R.Finder, lambda w, tag=tag: (w.hostile[tag],), "PanicException")
        for tag in hostile_sources()
    ),
    call("readable.create_finder", lambda w: R.create_finder, lambda w: (w.sources,)),
    call("readable.create_finder[generator]", lambda w: R.create_finder, lambda w: (iter(w.sources),), TypeError),
    call("readable.create_finder[hostile]", lambda w: R.create_finder, lambda w: (w.hostile["value int"],),
         "PanicException"),
    get("Finder", "sheets", "finder"),
    put("Finder", "sheets", "finder", lambda w: [], AttributeError),
    meth("finder", "get_sheet_index", lambda w: (1,)),
    meth("finder", "get_sheet_index[2**31]", lambda w: (2**31,), OverflowError),
    meth("finder", "get_sheets_without_names", lambda w: (w.names,)),
    meth("finder", "get_sheets_without_names[str]", lambda w: ("Data",), TypeError),
    meth("finder", "get_sheets_with_names", lambda w: (tuple(w.names),)),
    meth("finder", "get_sheets_with_names[item]", lambda w: (["Data", 3],), TypeError),
    meth("finder", "find_sheet_by_name", lambda w: ("Other",)),
    meth("finder", "find_sheet_by_regex", lambda w: ("^Oth(?=er)",)),
    meth("finder", "find_sheet_by_regex[panic]", lambda w: ("(" + TEXT,), "PanicException"),
    show("Finder", "finder"),
]

READABLE_SHEET = [
    call("ReadableSheet()", lambda w: R.ReadableSheet, raises=TypeError),
    *(
        get("ReadableSheet", a, "rsheet")
        for a in ("name", "sheet_state", "max_row", "max_column", "cells", "merge_cells")
    ),
    put("ReadableSheet", "name", "rsheet", lambda w: "x", AttributeError),
    meth("rsheet", "get_value_cell", lambda w: (7, 2)),
    meth("rsheet", "get_cells_by_range", end_row=5, start_col=2),
    meth("rsheet", "find_cell_by_regex", lambda w: ("v2",)),
    meth("rsheet", "find_cell_by_str", lambda w: ("42",)),
    meth("rsheet", "find_cell_by_coords", lambda w: (2, 3)),
    meth("rsheet", "find_cell_by_coords[70000]", lambda w: (1, 70000), OverflowError),
    meth("rsheet", "find_cell_by_letter", lambda w: ("c2",)),
    meth("rsheet", "find_cell_by_letter[panic]", lambda w: ("B",), "PanicException"),
    meth("rsheet", "find_cells_by_regex", lambda w: ("",)),
    meth("rsheet", "find_cells_by_str", lambda w: ("v1.1",)),
    meth("rsheet", "find_cells_for_rows_by_regex", lambda w: ("v", 2)),
    meth("rsheet", "find_cells_for_cols_by_regex", lambda w: ("v", 4)),
    meth("rsheet", "find_cells_multi_regex", lambda w: ("Start", "End")),
    meth("rsheet", "find_cells_between_regex", lambda w: ("Start", "End")),
    meth("rsheet", "find_cells_range_rows", lambda w: (1, 3)),
    meth("rsheet", "find_cells_range_cols", lambda w: (2, 3)),
    meth("rsheet", "find_values_by_col_rows", lambda w: (1, w.rows)),
    meth("rsheet", "find_values_by_col_rows[str]", lambda w: (1, "12"), TypeError),
    meth("rsheet", "find_values_by_row_cols", lambda w: (2, (3, 1))),
    meth("rsheet", "find_values_by_row_cols[neg]", lambda w: (2, [3, -1]), OverflowError),
    meth("rsheet", "find_value_by_coords", lambda w: (7, 2)),
    show("ReadableSheet", "rsheet"),
]

READABLE_CELL = [
    call("ReadableCell()", lambda w: R.ReadableCell, raises=TypeError),
    *(
        get("ReadableCell", a, "rcell")
        for a in (
            "row", "column", "letter", "value", "formula", "style", "data_type", "is_formula",
            "is_value_bool", "is_value_numeric", "is_value_integer", "is_value_datetime", "is_value_empty",
        )
    ),
    put("ReadableCell", "value", "rcell", lambda w: "x", AttributeError),
    show("ReadableCell", "rcell"),
]

# Arguments before `cells` for each module-level search, and a failing variant.
FUNCTION_ARGS = {
    "find_cell_by_coords": ((2, 3), ((2, -3), OverflowError)),
    "find_value_by_coords": ((7, 2), (("7", 2), TypeError)),
    "find_cell_by_regex": (("v4",), ((4,), TypeError)),
    "find_cell_by_str": (("End",), ((None,), TypeError)),
    "find_cell_by_letter": (("A6",), (("A",), "PanicException")),
    "find_cells_by_regex": (("v",), (("\ud800",), UnicodeEncodeError)),
    "find_cells_by_str": (("v2.2",), ((b"v",), TypeError)),
    "find_cells_for_rows_by_regex": (("v", 2), (("v", 65536), OverflowError)),
    "find_cells_for_cols_by_regex": (("v", 3), (("v", 2**32), OverflowError)),
    "find_cells_multi_regex": (("Start", "End"), (("Start", 0), TypeError)),
    "find_cells_between_regex": (("Start", "End"), ((None, "End"), TypeError)),
    "find_cells_range_rows": ((1, 4), ((-1, 4), OverflowError)),
    "find_cells_range_cols": ((1, 2), ((1, 2**70), OverflowError)),
    "find_values_by_col_rows": ((1, [1, 6, 9]), ((1, [1, -1]), OverflowError)),
    "find_values_by_row_cols": ((2, (1, 2)), ((2, "12"), TypeError)),
}


def module_function_cases():
    out = []
    for name, (good, (bad, exc)) in FUNCTION_ARGS.items():
        fn = lambda w, name=name: getattr(R, name)  # noqa: E731
        out.append(call(f"readable.{name}", fn, lambda w, good=good: (*good, w.rcells)))
        out.append(call(f"readable.{name}[arg]", fn, lambda w, bad=bad: (*bad, w.rcells), exc))
        # cells that are not a sequence of ReadableCell: a str, a generator, a write-side Cell
        out.append(call(f"readable.{name}[cells str]", fn, lambda w, good=good: (*good, "cells"), TypeError))
        out.append(call(f"readable.{name}[cells gen]", fn, lambda w, g=good: (*g, iter(w.rcells)), TypeError))
        out.append(call(f"readable.{name}[cells item]", fn, lambda w, g=good: (*g, [*w.rcells, w.cell]), TypeError))
    return out



class Rows:
    """Rows that come from a fresh generator on every pass (the general iterable path)."""

    def __init__(self, rows):
        self.rows = rows

    def __iter__(self):
        return (r for r in self.rows)


def bulk_rows():
    return [(TEXT, 1, 2**40, 2.5, True, None, dt.datetime(2024, 1, 2, 3), dt.date(2024, 1, 2),
             decimal.Decimal("1.25")), [f"row {i}" for i in range(5)]]


def bulk_cases():
    rows = [
        call("tabrix.write_rows", lambda w: tabrix.write_rows, lambda w: (w.sheet, bulk_rows()), row=20),
        call("tabrix.write_rows[iterable]", lambda w: tabrix.write_rows, lambda w: (w.sheet, Rows(bulk_rows())),
             row=30),
        call("tabrix.write_rows[bad value]", lambda w: tabrix.write_rows,
             lambda w: (w.sheet, bulk_rows() + [(TEXT, w.aware)]), TypeError, row=40),
        call("tabrix.write_rows[surrogate]", lambda w: tabrix.write_rows,
             lambda w: (w.sheet, [(TEXT, "\ud800")]), UnicodeEncodeError, row=50),
    ]
    try:
        import pyarrow as pa
    except ImportError:
        return rows
    table = pa.table({"t": [TEXT, None], "n": [1, 2**40], "f": [0.5, None], "d": [dt.date(2024, 1, 2)] * 2,
                      "v": pa.array(["short", TEXT], pa.string_view())})
    zoned = pa.table({"t": pa.array([0], pa.timestamp("s", tz="UTC"))})
    return rows + [
        call("tabrix.write_frame", lambda w: tabrix.write_frame, lambda w: (w.sheet, table), row=60),
        call("tabrix.write_frame[zoned]", lambda w: tabrix.write_frame, lambda w: (w.sheet, zoned), TypeError,
             row=70),
    ]


CASES = MODULE + BOOK + SERVICE + SHEET + CELL + COMMENT + FINDER + READABLE_SHEET + READABLE_CELL
CASES += module_function_cases()
CASES += bulk_cases()
CLASSES = {
    "Book": tabrix.Book, "Service": tabrix.Service, "Sheet": tabrix.Sheet, "Cell": tabrix.Cell,
    "Comment": tabrix.Comment, "Finder": R.Finder, "ReadableSheet": R.ReadableSheet,
    "ReadableCell": R.ReadableCell,
}
MODULE_CLASSES = tuple(CLASSES.values())


# --- Running a case ----------------------------------------------------------------------------


@contextlib.contextmanager
def quiet_stderr():
    """Every PanicException also writes a line to standard error; thousands of them are noise."""
    sys.stderr.flush()
    saved = os.dup(2)
    null = os.open(os.devnull, os.O_WRONLY)
    try:
        os.dup2(null, 2)
        yield
    finally:
        os.dup2(saved, 2)
        os.close(saved)
        os.close(null)


def matches(exc, raises):
    if isinstance(raises, str):
        return type(exc).__name__ == raises
    return isinstance(exc, raises)


def invoke(case, fn, args):
    """One call; returns the result, or the expected exception (anything else fails the test)."""
    try:
        result = fn(*args, **case.kwargs)
    except BaseException as e:  # noqa: BLE001 - PanicException is a BaseException
        if case.raises is None or not matches(e, case.raises):
            raise
        return e
    assert case.raises is None, f"{case.id} returned {result!r} instead of raising {case.raises}"
    return result


def repeat(case, fn, args, n):
    for _ in range(n):
        invoke(case, fn, args)


def watched(objs, depth=3, out=None):
    """The argument objects and what they contain, whose reference counts must not move."""
    out = [] if out is None else out
    for o in objs:
        if len(out) > 200:
            break
        out.append(o)
        if depth == 0:
            continue
        if isinstance(o, (list, tuple)):
            watched(o[:20], depth - 1, out)
        elif isinstance(o, dict):
            watched(list(o.values()), depth - 1, out)
        elif isinstance(o, NS):
            watched(list(vars(o).values()), depth - 1, out)
    return out


def refcounts(objs):
    return [sys.getrefcount(o) for o in objs]


def extra_references(result, own_count):
    """Objects of the module's classes, lists and tuples a call returns are its own: nothing
    but the caller may hold them. `own_count` is what getrefcount shows for the result when only
    the caller holds it; an item of a list result is held by the list alone."""
    fresh = MODULE_CLASSES + (list, tuple, dict)
    problems = []
    if isinstance(result, fresh) and own_count != 2 and result != ():  # () is a shared constant
        problems.append(f"result {type(result).__name__}: {own_count - 2} extra")
    if isinstance(result, (list, tuple)):
        for i in range(len(result)):
            if isinstance(result[i], fresh) and sys.getrefcount(result[i]) != 2:
                problems.append(f"item {i} {type(result[i]).__name__}: {sys.getrefcount(result[i]) - 2} extra")
    return problems


def case_id(case):
    return case.id


def vm_rss_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS in /proc/self/status")


@pytest.fixture(scope="module", autouse=True)
def frozen_heap():
    """Moves everything alive before these tests out of the collector's sight, so that the many
    gc.collect() calls below only walk what the tests make."""
    gc.collect()
    gc.freeze()
    yield
    gc.unfreeze()


@pytest.mark.parametrize("case", CASES, ids=case_id)
def test_repeated_call_leaves_nothing_behind(case):
    gc.collect()
    cells_at_start = _testing.live_cells()
    w = make_world()
    fn, args = case.target(w), case.args(w)
    own_args = [a for i, a in enumerate(args) if i not in case.unwatched]
    watch = watched([*own_args, *case.kwargs.values(), getattr(fn, "__self__", None), w.conn])
    with quiet_stderr():
        repeat(case, fn, args, WARM_UP)
        gc.collect()
        refs, blocks, rss = refcounts(watch), sys.getallocatedblocks(), vm_rss_kib()
        repeat(case, fn, args, ROUNDS)
        gc.collect()
        grown_blocks = sys.getallocatedblocks() - blocks
        grown_rss = vm_rss_kib() - rss
        moved = [(type(o).__name__, b, a) for o, b, a in zip(watch, refs, refcounts(watch)) if a != b]
        result = invoke(case, fn, args)
    assert moved == [], f"{case.id}: reference counts of arguments moved: {moved}"
    assert grown_blocks < ROUNDS // 10, f"{case.id}: {grown_blocks} memory blocks kept after {ROUNDS} calls"
    # Measured: at most 4 KiB for any case. 1 MiB is a leak of about 350 bytes per call (the
    # text argument is 1100 bytes, so a leaked copy of it shows).
    assert grown_rss < 1024, f"{case.id}: resident size grew {grown_rss} KiB over {ROUNDS} calls"
    if case.raises is None:
        assert extra_references(result, sys.getrefcount(result)) == []
    del result, fn, args, own_args, watch, w
    gc.collect()
    assert _testing.live_cells() == cells_at_start


def run_table(w, rounds):
    for case in CASES:
        repeat(case, case.target(w), case.args(w), rounds)


def test_resident_size_stays_flat_over_the_whole_table():
    """Each round of the whole table makes and drops tens of thousands of records and objects;
    after a warm-up round has sized the allocator's pools, further rounds must not grow the
    process. Measured here: no growth at all over four rounds of 1000 calls per case."""
    gc.collect()
    cells_at_start = _testing.live_cells()
    w = make_world()
    with quiet_stderr():
        run_table(w, 300)
        gc.collect()
        before = vm_rss_kib()
        for _ in range(4):
            run_table(w, 1000)
        gc.collect()
        after = vm_rss_kib()
    del w
    gc.collect()
    assert _testing.live_cells() == cells_at_start
    calls = 4 * 1000 * len(CASES)
    # Many small leaks spread over the table add up here: 8 bytes lost by every call would
    # come to about 10 MiB.
    assert after - before < 8 * 1024, f"resident size grew {after - before} KiB over {calls} calls"


def test_the_table_covers_every_public_member():
    covered = {c.id.split("[")[0] for c in CASES}
    missing = []
    for cname, cls in CLASSES.items():
        members = [n for n in vars(cls) if not n.startswith("__")]
        if cls.__repr__ is not object.__repr__:
            members.append("__repr__")
        missing += [f"{cname}.{m}" for m in members if f"{cname}.{m}" not in covered]
        if f"{cname}()" not in covered:
            missing.append(f"{cname}()")
    functions = [n for n in tabrix.__all__ if callable(getattr(tabrix, n)) and n not in CLASSES]
    missing += [f"tabrix.{n}" for n in functions if f"tabrix.{n}" not in covered]
    functions = [n for n in R.__all__ if n not in CLASSES]
    missing += [f"readable.{n}" for n in functions if f"readable.{n}" not in covered]
    assert missing == []



@pytest.mark.parametrize("cls", [tabrix.Service, Report], ids=["Service", "subclass"])
def test_service_in_a_cycle_with_its_connection_is_collected(cls):
    """A connection object that points back at its service is common; the collector must see
    the service's reference to it, or every such pair lives forever."""
    gc.collect()
    cells_at_start = _testing.live_cells()
    refs = []
    for _ in range(1000):
        conn = Conn()
        service = cls(conn) if cls is tabrix.Service else cls(conn, "t")
        conn.owner = service
        service._add_sheet("S").cell(1, 1, "v")
        refs.append(weakref.ref(conn))
        del conn, service
    gc.collect()
    assert sum(r() is not None for r in refs) == 0
    assert _testing.live_cells() == cells_at_start
