"""The .xlsx writer beside the reference renderer (XlsxWriter, tests/xlsx_reference.py): random
books rendered by both must read alike in openpyxl, down to each cell's format properties, and
a book that one of them refuses the other refuses too."""

import datetime as dt
import io

import openpyxl
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import tabrix
import xlsx_reference
from tabrix import xlsx
from xlsx_reference import cell_style

# openpyxl warns of comments under merged ranges and of serials outside its dates.
pytestmark = pytest.mark.filterwarnings("ignore::UserWarning")

GRID_ROWS, GRID_COLS = 10, 6
READ_ROWS, READ_COLS = GRID_ROWS + 2, GRID_COLS + 2

_SCRATCH = tabrix.Book().add_sheet("scratch")

# Texts that stay texts in a cell. Control characters other than tab and line feed, and
# "_xHHHH_" sequences, are left out: the reference renderer does not keep them (the writer's
# own tests cover them).
_chars = st.characters(blacklist_categories=("Cs", "Cc"), blacklist_characters="\ufffe\uffff")
texts = (
    st.text(st.one_of(_chars, st.sampled_from("\t\n _x0&<>\"'")), min_size=1, max_size=12)
    .map(lambda t: t.replace("_x", "_ x"))
    .filter(lambda t: _SCRATCH.cell(1, 1, t).data_type == "s")
)
values = st.one_of(
    st.tuples(st.just("text"), texts),
    st.tuples(st.just("number"), st.floats() | st.sampled_from([-0.0, 0.1 + 0.2, 5e-324, 1e308])),
    st.tuples(st.just("integer"), st.integers(-(2**31), 2**31 - 1)),
    st.tuples(st.just("bool"), st.booleans()),
    st.tuples(
        st.just("datetime"), st.datetimes(dt.datetime(1, 1, 1), dt.datetime(9999, 12, 31, 23, 59, 59))
    ),
    st.tuples(st.just("leap second"), st.just("2016-12-31 23:59:60")),
    st.tuples(st.just("empty"), st.none()),
)
FORMULAS = ["SUM(1,2)", '=A1&"x"', "1=1", "=PI()", "=", "", 'IF(A1>0,"<&>","")']

COLORS = ["red", "Navy", "#1F4E79", "00ff00", "automatic", "silver"]
NUM_FORMATS = [
    "0.00", "#,##0", "0.0%", "yyyy-mm-dd", "dd/mm/yyyy hh:mm", "General", "0", '"<&>"@',
    "[Red]0.00;[Blue]-0.00",
]  # fmt: skip
# Every property of the writer's vocabulary. Left out: "justify_distributed", which XlsxWriter
# renders as plain "distributed" when a book also uses that.
style_properties = st.fixed_dictionaries(
    {},
    optional={
        "bold": st.booleans(),
        "italic": st.sampled_from([True, False, 1, 0]),
        "underline": st.sampled_from([0, 1, 2, 33, 34]),
        "font_strikeout": st.booleans(),
        "font_script": st.integers(0, 2),
        "font_name": st.sampled_from(["Arial", "Calibri", "Times New Roman"]),
        "font_size": st.integers(6, 40) | st.sampled_from([10.5, 8.25]),
        "font_color": st.sampled_from(COLORS),
        "pattern": st.integers(0, 18),
        "bg_color": st.sampled_from(COLORS),
        "fg_color": st.sampled_from(COLORS),
        "border": st.integers(0, 13),
        "left": st.integers(0, 13),
        "right": st.integers(0, 13),
        "top": st.integers(0, 13),
        "bottom": st.integers(0, 13),
        "border_color": st.sampled_from(COLORS),
        "left_color": st.sampled_from(COLORS),
        "right_color": st.sampled_from(COLORS),
        "top_color": st.sampled_from(COLORS),
        "bottom_color": st.sampled_from(COLORS),
        "diag_type": st.integers(0, 3),
        "diag_border": st.integers(0, 13),
        "diag_color": st.sampled_from(COLORS),
        "align": st.sampled_from(
            ["left", "center", "centre", "right", "fill", "justify", "center_across",
             "distributed", "top", "vcenter", "bottom", "vjustify", "vdistributed"]
        ),
        "valign": st.sampled_from(
            ["top", "vcenter", "vcentre", "bottom", "vjustify", "vdistributed"]
        ),
        "center_across": st.just(True),
        "text_wrap": st.booleans(),
        "shrink": st.booleans(),
        "indent": st.integers(0, 15),
        "rotation": st.integers(-90, 90) | st.just(270),
        "reading_order": st.integers(0, 2),
        "num_format": st.integers(1, 49) | st.sampled_from(NUM_FORMATS),
        "locked": st.booleans(),
        "hidden": st.booleans(),
        "quote_prefix": st.booleans(),
    },
)
style_maps = st.lists(style_properties, max_size=4).map(
    lambda found: {f"style{n}": properties for n, properties in enumerate(found)}
)


def rectangle(r1, r2, c1, c2):
    return {(r, c) for r in range(min(r1, r2), max(r1, r2) + 1)
            for c in range(min(c1, c2), max(c1, c2) + 1)}  # fmt: skip


@st.composite
def sheets(draw, book, name, state, style_ids):
    sheet = book.add_sheet(name, state)
    coords = st.tuples(st.integers(1, GRID_ROWS), st.integers(1, GRID_COLS))
    for (r, c), (kind, value) in draw(st.dictionaries(coords, values, max_size=16)).items():
        cell = sheet.cell(r, c)
        if kind == "text" or kind == "leap second":
            cell.value = value
        elif kind == "number":
            cell.set_value_number(value)
        elif kind == "integer":
            cell.set_value_integer(value)
        elif kind == "bool":
            cell.set_value_bool(value)
        elif kind == "datetime":
            cell.set_value_datetime(value)
        formula = draw(st.none() | st.sampled_from(FORMULAS))
        if formula is not None:
            cell.formula = formula
        style = draw(st.none() | st.sampled_from(style_ids)) if style_ids else None
        if style is not None:
            cell.style = style
    # Merged ranges: reversed, one-cell and repeated ones as they come; an overlap only now
    # and then, since both renderers refuse it.
    overlaps = draw(st.integers(0, 9)) == 0
    taken = set()
    merges = st.tuples(st.integers(1, 8), st.integers(1, 8), st.integers(1, 5), st.integers(1, 5))
    for merge in draw(st.lists(merges, max_size=4)):
        cells = rectangle(*merge)
        if overlaps or not cells & taken or len(cells) == 1:
            sheet.add_merge_cells(*merge)
            taken |= cells
    for (r, c), (text, author) in draw(
        st.dictionaries(coords, st.tuples(texts, texts | st.just("")), max_size=3)
    ).items():
        sheet.add_comment(r, c, text, author)
    for r in draw(st.lists(st.integers(1, GRID_ROWS + 2), max_size=4, unique=True)):
        height = draw(st.none() | st.floats(0, 409) | st.sampled_from([0.0, 0.3, 15.0, 409.0]))
        if height is not None:
            sheet.set_height_row(r, height)
        sheet.set_hidden_row(r, draw(st.booleans()))
    for c in draw(st.lists(st.integers(1, GRID_COLS + 2), max_size=4, unique=True)):
        width = draw(st.none() | st.floats(0, 255) | st.sampled_from([0.0, 0.5, 1.0, 255.0]))
        if width is not None:
            sheet.set_width_column(c, width)
        sheet.set_hidden_column(c, draw(st.booleans()))


@st.composite
def books(draw):
    styles = draw(style_maps)
    names = draw(
        st.lists(
            st.text(st.sampled_from("abcXYZ 1é-&'"), min_size=1, max_size=31)
            .filter(lambda n: n[0] != "'" and n[-1] != "'"),
            min_size=1, max_size=3, unique_by=str.lower,
        )
    )
    states = [draw(st.sampled_from(["visible", "hidden", "veryHidden"])) for _ in names]
    states[draw(st.integers(0, len(names) - 1))] = "visible"
    book = tabrix.Book()
    for name, state in zip(names, states):
        draw(sheets(book, name, state, sorted(styles)))
    source = book
    if draw(st.booleans()):
        # The document form, with sheet defaults that a Book does not set. (Defaults that
        # round to zero pixels are left out: XlsxWriter then places a comment by stepping
        # through every row or column of the sheet, which takes minutes.)
        source = book.to_dict()
        for raw in source["sheets"]:
            raw["row_dimensions"]["default_height"] = draw(st.none() | st.floats(1, 409))
            raw["column_dimensions"]["default_width"] = draw(st.none() | st.floats(1, 255))
    options = {"styles": styles}
    date_format = draw(st.sampled_from([None, "dd/mm/yyyy hh:mm", 22]))
    if date_format is not None:
        options["date_format"] = date_format
    return source, options


def render(write, source, options):
    out = io.BytesIO()
    try:
        write(source, out, **options)
    except ValueError:
        return None
    return out.getvalue()


def typed(value):
    """A cell value with its type: True and 1 read alike otherwise."""
    return type(value).__name__, value


def effective_width(ws, col):
    for dim in ws.column_dimensions.values():
        if dim.min is not None and dim.min <= col <= dim.max:
            return dim.width, bool(dim.hidden)
    return None, False


def reading(data):
    """What openpyxl reads of a rendered file, as plain values."""
    wb = openpyxl.load_workbook(io.BytesIO(data))
    cached = openpyxl.load_workbook(io.BytesIO(data), data_only=True)
    sheets = []
    for ws in wb.worksheets:
        ws_cached = cached[ws.title]
        cells = {}
        for r in range(1, READ_ROWS + 1):
            for c in range(1, READ_COLS + 1):
                cell = ws.cell(r, c)
                cells[r, c] = (
                    typed(cell.value), typed(ws_cached.cell(r, c).value), cell_style(cell)
                )
        comments = {
            (cell.row, cell.column): (cell.comment.text, cell.comment.author)
            for row in ws.iter_rows() for cell in row if cell.comment
        }  # fmt: skip
        # A row without a height of its own has the sheet's default height, whether or not
        # the file repeats it on the row.
        default_height = ws.sheet_format.defaultRowHeight
        rows = {
            r: (default_height if (h := ws.row_dimensions[r].height) is None else h,
                bool(ws.row_dimensions[r].hidden))
            for r in range(1, READ_ROWS + 1)
        }
        columns = {c: effective_width(ws, c) for c in [*range(1, READ_COLS + 2), 16_384]}
        sheets.append({
            "title": ws.title,
            "state": ws.sheet_state,
            "default height": ws.sheet_format.defaultRowHeight,
            "merges": sorted(str(m) for m in ws.merged_cells.ranges),
            "comments": comments,
            "rows": rows,
            "columns": columns,
            "cells": cells,
        })
    return {"active": wb.active.title, "sheets": sheets}


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(books(), st.sampled_from([0, 1, 6, 9]))
def test_the_writer_reads_like_the_reference(drawn, compression):
    source, options = drawn
    reference = render(xlsx_reference.write, source, options)
    # The deflate level changes only the archive.
    written = render(xlsx.write, source, options | {"compression": compression})
    assert (written is None) == (reference is None)
    if reference is None:
        return
    expected, got = reading(reference), reading(written)
    assert got["active"] == expected["active"]
    assert len(got["sheets"]) == len(expected["sheets"])
    for ours, theirs in zip(got["sheets"], expected["sheets"]):
        for key in theirs.keys() - {"cells"}:
            assert (key, ours[key]) == (key, theirs[key]), ours["title"]
        for rc, cell in theirs["cells"].items():
            assert ours["cells"][rc] == cell, (ours["title"], rc)


def test_an_unsupported_style_property_is_refused_by_both(tmp_path):
    book = tabrix.Book()
    book.add_sheet("S").cell(1, 1, "a").style = "x"
    for write in (xlsx.write, xlsx_reference.write):
        path = tmp_path / "out.xlsx"
        with pytest.raises(ValueError, match="bolt"):
            write(book, path, styles={"x": {"bold": True, "bolt": True}})
        assert not path.exists()
