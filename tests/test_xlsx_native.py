"""The native .xlsx writer: texts that survive exactly, hostile documents, the checks made on
a Book's own records, large sheets written in parallel stretches, targets, threads, and a
write that imports no Python spreadsheet library."""

import datetime as dt
import io
import math
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import threading
import zipfile

import openpyxl
import pytest
import python_calamine

import tabrix
from tabrix import xlsx


def render(source, **kwargs):
    out = io.BytesIO()
    xlsx.write(source, out, **kwargs)
    return out.getvalue()


def calamine_rows(data, sheet):
    return python_calamine.CalamineWorkbook.from_filelike(io.BytesIO(data)).get_sheet_by_name(
        sheet
    ).to_python()


# Texts that need escapes: _xHHHH_-like sequences (overlapping ones too), characters XML cannot
# hold, carriage returns, white space at the edges, XML's own special characters.
HARD_TEXTS = [
    "_x005F_x0000_",
    "_x0041_",
    "_x00_x0041__x",
    "_x005F\x00\x0c000_",  # a control character's escape completes the sequence before it
    "a\x01b\x1f",
    "x\r\ny",
    "\ufffe\uffff",
    " lead",
    "trail\t",
    "<&>\"'",
    "é😀\u2028",
]


def test_hard_texts_read_back_exactly():
    book = tabrix.Book()
    sheet = book.add_sheet("T")
    for row, text in enumerate(HARD_TEXTS, 1):
        sheet.cell(row, 1).value = text
        sheet.add_comment(row, 1, text, text)
        assert sheet.cell(row, 1).data_type == "s"
    data = render(book)
    assert [r[0] for r in calamine_rows(data, "T")] == HARD_TEXTS
    # openpyxl undoes only the escaped underscore of texts in the shared string table, and no
    # _xHHHH_ in comments: texts without a control character read back there too.
    ws = openpyxl.load_workbook(io.BytesIO(data))["T"]
    for row, text in enumerate(HARD_TEXTS, 1):
        if text in ("_x0041_", "_x00_x0041__x", "<&>\"'", " lead", "trail\t", "é😀\u2028"):
            assert ws.cell(row, 1).value == text
        if "_x" not in text and text.isprintable():
            assert (ws.cell(row, 1).comment.text, ws.cell(row, 1).comment.author) == (text, text)


# What makes a text need a look, each placed at every offset of texts of 1 to 17 characters:
# the scan reads eight bytes at a time and the last few as one padded word.
NEEDY = ["&", "<", ">", "\x01", "\r", "\ufffe", "_x0041_", "é", " "]


def test_a_needy_character_anywhere_in_a_short_text_reads_back():
    texts = []
    for length in range(1, 18):
        for needy in NEEDY:
            for at in range(length):
                texts.append(("a" * at + needy + "b" * length)[: max(length, at + len(needy))])
    book = tabrix.Book()
    sheet = book.add_sheet("T")
    for row, text in enumerate(texts, 1):
        sheet.cell(row, 1).value = text
    assert [r[0] for r in calamine_rows(render(book), "T")] == texts


def sheet_xml(data, number=1):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return z.read(f"xl/worksheets/sheet{number}.xml").decode()


def number_document(values):
    cells = [
        {"row": r, "column": 1, "value": v, "data_type": "n"} for r, v in enumerate(values, 1)
    ]
    sheet = {"name": "N", "sheet_state": "visible", "cells": cells, "comments": [],
             "row_dimensions": {}, "column_dimensions": {}}  # fmt: skip
    return {"sheets": [sheet]}


def test_numbers_are_written_as_their_shortest_text():
    """Amounts with few decimals and fractions of up to 17 digits (date serials) take short
    paths of their own; they must give the same digits as the general shortest round trip
    (Python's repr) on both sides of their limits."""
    rng = random.Random(7)
    values = [0.1, 0.0001, 0.00015, 1e-05, 2.5e-4, 0.5, 1.0, 3.0, 72368.04, 7828.59, -1234.5,
              9999.99995, 4294967295.9999, 4294967296.0, 4294967296.5, 123456789.1234,
              45401.962847222225, 1e15, 2.0**53, -0.0, 0.0]  # fmt: skip
    for k in range(0, 32):  # powers of two and ten, and their neighbours
        for base in (2.0**k, 10.0 ** min(k, 15)):
            values += [base, math.nextafter(base, 0), math.nextafter(base, math.inf)]
    for _ in range(3000):
        values.append(rng.randint(-10**10, 10**10) / 10 ** rng.randint(0, 6))
        values.append(rng.uniform(-5e9, 5e9))
        values.append(rng.uniform(1, 2**31))
        values.append(rng.randint(0, 2_958_465 * 86_400_000) / 86_400_000)  # date serials
        values.append(struct.unpack("d", struct.pack("Q", rng.getrandbits(64)))[0])
    values = [v for v in values if math.isfinite(v)]
    texts = re.findall(r"<v>([^<]*)</v>", sheet_xml(render(number_document(values))))
    assert len(texts) == len(values)
    for value, text in zip(values, texts):
        assert float(text) == value and math.copysign(1, float(text)) == math.copysign(1, value)
        if "e" not in repr(value):
            assert text == repr(value)


@pytest.mark.parametrize(
    "formula",
    ['"<&>"&A1', "IF(A1<>\"x\",\"'a'\",\"&amp;\")", '"_x0041_"&"\t"'],
)
def test_formulas_with_xml_characters(formula):
    book = tabrix.Book()
    sheet = book.add_sheet("F")
    sheet.cell(1, 1, "x")
    cell = sheet.cell(1, 2, "cached <&>")
    cell.formula = formula
    data = render(book)
    ws = openpyxl.load_workbook(io.BytesIO(data))["F"]
    assert ws["B1"].value == "=" + formula
    cached = openpyxl.load_workbook(io.BytesIO(data), data_only=True)["F"]
    assert cached["B1"].value == "cached <&>"


# ---------------------------------------------------------------------------------------------
# Checks made on a Book's records (a document's cells are checked in Python; a Book's natively).


def book_with(change):
    book = tabrix.Book()
    sheet = book.add_sheet("Data")
    sheet.cell(1, 1, "x")
    change(sheet)
    return book


BOOK_ERRORS = [
    ("text of 32,768 characters", lambda s: setattr(s.cell(2, 1), "value", "x" * 32_768),
     "sheet 'Data', cell A2: the text is longer than the 32767 characters"),
    ("text of 32,768 UTF-16 units", lambda s: setattr(s.cell(2, 1), "value", "😀" * 16_384),
     "cell A2: the text is longer"),
    ("row 0", lambda s: s.cell(0, 1, "x"), "the cell at row 0, column 1 is outside"),
    ("past the last row", lambda s: s.cell(1_048_577, 1, "x"), "row 1048577, column 1"),
    ("past the last column", lambda s: s.cell(1, 16_385, "x"), "row 1, column 16385"),
    ("unknown style", lambda s: setattr(s.cell(3, 3), "style", "nope"),
     "sheet 'Data', cell C3: unknown style id 'nope'"),
    ("name of 32 characters", lambda s: setattr(s, "name", "x" * 32), "longer than 31"),
    ("name of 32 UTF-16 units", lambda s: setattr(s, "name", "😀" * 16), "longer than 31"),
    ("name with a bracket", lambda s: setattr(s, "name", "a[b"), "[]:*?/\\"),
    ("name ending with an apostrophe", lambda s: setattr(s, "name", "ab'"), "apostrophe"),
    ("empty name", lambda s: setattr(s, "name", ""), "empty name"),
    ("height of 409.5", lambda s: s.set_height_row(3, 409.5), "row 3"),
    ("two comments", lambda s: [s.add_comment(1, 1, t, "a") for t in "12"], "comment on A1"),
]


@pytest.mark.parametrize(
    "change, message", [e[1:] for e in BOOK_ERRORS], ids=[e[0] for e in BOOK_ERRORS]
)
def test_book_errors_leave_no_file(change, message, tmp_path):
    book = book_with(change)
    path = tmp_path / "out.xlsx"
    with pytest.raises(ValueError) as info:
        xlsx.write(book, path, styles={"bold": {"bold": True}})
    assert message in str(info.value)
    assert not path.exists()
    # An older file at the path is left as it was, and a file object receives nothing.
    path.write_bytes(b"old")
    with pytest.raises(ValueError):
        xlsx.write(book, path, styles={"bold": {"bold": True}})
    assert path.read_bytes() == b"old"
    target = io.BytesIO()
    with pytest.raises(ValueError):
        xlsx.write(book, target, styles={"bold": {"bold": True}})
    assert target.getvalue() == b""


@pytest.mark.parametrize(
    "name", ["x" * 31, "😀" * 15 + "x", "a'b", "É", "Sheet 1 (2)", "_x0041_", "<&>"]
)
def test_sheet_names_at_the_edges_are_written(name):
    book = tabrix.Book()
    book.add_sheet(name).cell(1, 1, "v")
    book.add_sheet("other").cell(1, 1, "w")
    data = render(book)
    assert openpyxl.load_workbook(io.BytesIO(data)).sheetnames == [name, "other"]
    assert calamine_rows(data, name) == [["v"]]


def test_names_differ_ignoring_case_beyond_ascii():
    book = tabrix.Book()
    book.add_sheet("Été")
    book.add_sheet("éTÉ")
    with pytest.raises(ValueError, match="repeats"):
        render(book)


# ---------------------------------------------------------------------------------------------
# Large sheets: stretches of cells rendered and compressed in parallel.


def large_book(rows=7_000, cols=9):
    """More cells than one stretch holds, with every value kind, texts for the shared string
    table spread over the stretches, and row records with and without cells between them."""
    book = tabrix.Book()
    sheet = book.add_sheet("Big")
    stamp = dt.datetime(2024, 3, 5, 14, 30, 7, 123456)
    for r in range(1, rows + 1):
        if r % 1000 == 500:
            sheet.set_hidden_row(r, True)  # a row record without cells
            continue
        for c in range(1, cols + 1):
            k = (r * cols + c) % 7
            cell = sheet.cell(r, c)
            if k == 0:
                cell.value = f"w{r}-{c}"
            elif k == 1:
                cell.set_value_integer(r * c - 5000)
            elif k == 2:
                cell.set_value_number(r / c)
            elif k == 3:
                # Whole seconds, whole milliseconds and microseconds.
                fraction = (0, 123_000, 123_456)[(r + c) % 3] - stamp.microsecond
                cell.set_value_datetime(stamp + dt.timedelta(seconds=r * c, microseconds=fraction))
            elif k == 4:
                cell.value = f"_x{r % 10000:04d}_"
            elif k == 5:
                cell.set_value_bool(r % 2 == 0)
        if r % 997 == 0:
            sheet.set_height_row(r, 30.0)
    return book


def parts(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        assert z.testzip() is None
        return {name: z.read(name) for name in z.namelist()}


def test_a_large_book_is_the_same_file_as_its_document():
    """The Book path (records read natively, date-time serials computed natively) and the
    document path (cells prepared in Python) write the same parts, byte for byte."""
    book = large_book()
    data = render(book)
    assert parts(data) == parts(render(book.to_dict()))
    rows = calamine_rows(data, "Big")
    sheet = book.sheets[0]
    for r in (1, 2, 499, 500, 501, 3333, 6999):
        for c in range(1, 10):
            cell = sheet.cell(r, c)
            got = rows[r - 1][c - 1] if r - 1 < len(rows) and c - 1 < len(rows[r - 1]) else ""
            if cell.is_value_empty:
                assert got == "", (r, c)
            elif cell.is_value_datetime:
                assert abs(got - dt.datetime.fromisoformat(cell.value)) < dt.timedelta(milliseconds=1)
            elif cell.is_value_bool:
                assert got is (cell.value == "true")
            elif cell.data_type == "s":
                assert got == cell.value, (r, c)
            else:
                assert got == float(cell.value), (r, c)
    ws = openpyxl.load_workbook(io.BytesIO(data), read_only=False)["Big"]
    assert ws.row_dimensions[1500].hidden and ws.row_dimensions[997].height == 30.0


@pytest.mark.parametrize("level", [0, 1, 6, 9])
def test_compression_levels_write_the_same_cells(level):
    book = large_book(rows=3_000)
    assert calamine_rows(render(book, compression=level), "Big") == calamine_rows(
        render(book), "Big"
    )


@pytest.mark.parametrize("level", [-1, 10, True, 1.0])
def test_bad_compression_level(level):
    with pytest.raises(ValueError, match="compression"):
        render(large_book(rows=2), compression=level)


def test_threads_write_different_books_at_once():
    books = [large_book(rows=3_000 + 100 * i) for i in range(4)]
    expected = [render(b) for b in books]
    results = [None] * len(books)

    def work(i):
        for _ in range(3):
            results[i] = render(books[i])

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(books))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == expected


class WriteOnly:
    """A target that can only be written to, in pieces of any size."""

    def __init__(self):
        self.chunks = []

    def write(self, data):
        self.chunks.append(bytes(data))
        return len(data)


def test_a_write_only_target_gets_the_whole_file():
    book = large_book(rows=500)
    target = WriteOnly()
    xlsx.write(book, target)
    assert b"".join(target.chunks) == render(book)


def test_an_unwritable_path_is_an_os_error(tmp_path):
    with pytest.raises(FileNotFoundError):
        xlsx.write(large_book(rows=2), tmp_path / "no" / "such" / "out.xlsx")


def test_writing_imports_no_spreadsheet_library(tmp_path):
    script = f"""
import sys, tabrix
from tabrix import xlsx
book = tabrix.Book()
sheet = book.add_sheet("S")
sheet.cell(1, 1, "2024-03-05 14:30:00").style = "b"
sheet.add_comment(1, 1, "c", "a")
xlsx.write(book, {str(tmp_path / "out.xlsx")!r}, styles={{"b": {{"bold": True}}}})
print(sorted(m for m in ("xlsxwriter", "openpyxl", "pyexcelerate") if m in sys.modules))
"""
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "[]"
    assert openpyxl.load_workbook(tmp_path / "out.xlsx")["S"]["A1"].font.b


# ---------------------------------------------------------------------------------------------
# A rich book as openpyxl and LibreOffice read it.

SOFFICE = shutil.which("soffice") or shutil.which("libreoffice")


def rich_book():
    book = tabrix.Book()
    report = book.add_sheet("Report")
    report.cell(1, 1, "Title <&>").style = "title"
    report.add_merge_cells(1, 1, 1, 4)
    for r, row in enumerate([["North", "12", "-3.25", "true"], ["South", "7", "0.1", "FALSE"]], 2):
        for c, text in enumerate(row, 1):
            report.cell(r, c, text)
    report.cell(4, 1).set_value_datetime(dt.datetime(2024, 3, 5, 14, 30, 7))
    report.cell(4, 2).set_value_number(0.5)
    report.cell(4, 3, "19").formula = "SUM(B2:B3)"
    report.cell(4, 4, "North7").formula = "A2&B3"
    report.cell(5, 1, "_x0041_ a\x01b")
    report.add_comment(4, 3, "Checked <ok>", "Finance")
    report.add_comment(2, 1, "First region", "Ann")
    report.set_width_column(1, 30.0)
    report.set_hidden_column(5, True)
    report.set_height_row(2, 30.0)
    report.set_hidden_row(3, True)
    report.set_hidden_row(9, True)  # a row without cells
    data = book.add_sheet("Hidden data", "hidden")
    data.cell(1, 1, "secret")
    data.cell(2, 2, "42")
    book.add_sheet("Very", "veryHidden").cell(1, 1, "x")
    book.add_sheet("Last").cell(3, 3, "end")
    return book


def book_view(path, *, from_libreoffice=False):
    """What a reader sees, in terms both files share: LibreOffice writes booleans as =TRUE()
    and =FALSE(), knows no 'veryHidden' state, gives every row a height and turns a width
    applied to every column into the sheet's default width."""
    wb = openpyxl.load_workbook(path)
    view = {"sheets": [(ws.title, ws.sheet_state.replace("veryHidden", "hidden")) for ws in wb]}
    for ws in wb:
        cells = {}
        for row in ws.iter_rows():
            for c in row:
                value = {"=TRUE()": True, "=FALSE()": False}.get(c.value, c.value)
                if value is not None:
                    cells[c.coordinate] = value
        view[ws.title] = {
            "cells": cells,
            "comments": {c.coordinate: c.comment.text for row in ws.iter_rows() for c in row
                         if c.comment},
            "merges": sorted(str(m) for m in ws.merged_cells.ranges),
            "hidden rows": sorted(r for r, d in ws.row_dimensions.items() if d.hidden),
            "hidden columns": sorted(k for k, d in ws.column_dimensions.items() if d.hidden),
            "row 2 height": ws.row_dimensions[2].height or ws.sheet_format.defaultRowHeight,
            "column A width": round(
                ws.column_dimensions["A"].width if "A" in ws.column_dimensions
                else ws.sheet_format.defaultColWidth
            ),
        }
    return view


@pytest.mark.skipif(SOFFICE is None, reason="LibreOffice (soffice) is not installed")
def test_a_rich_book_reads_alike_in_openpyxl_and_libreoffice(tmp_path):
    source = tmp_path / "rich.xlsx"
    xlsx.write(rich_book(), source, styles={"title": {"bold": True, "font_size": 14}})
    # LibreOffice reads the file and saves it again; openpyxl then reads both.
    subprocess.run(
        [SOFFICE, f"-env:UserInstallation={(tmp_path / 'profile').as_uri()}", "--headless",
         "--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir", str(tmp_path / "lo"),
         str(source)],
        check=True, capture_output=True, timeout=180,
    )
    ours, theirs = book_view(source), book_view(tmp_path / "lo" / "rich.xlsx")
    assert ours == theirs
    assert ours["Report"]["cells"]["C4"] == "=SUM(B2:B3)"
    assert ours["Report"]["hidden rows"] == [3, 9]
    assert openpyxl.load_workbook(source)["Very"].sheet_state == "veryHidden"


# ---------------------------------------------------------------------------------------------
# Repetition and fork.


@pytest.mark.parametrize("fails", [False, True], ids=["written", "refused"])
def test_repeated_writes_leave_nothing_behind(fails):
    book = large_book(rows=40)
    if fails:
        book.sheets[0].cell(41, 1).style = "unknown"
    styles = {"b": {"bold": True}}

    def once():
        try:
            render(book, styles=styles)
        except ValueError:
            assert fails

    for _ in range(50):
        once()
    before = sys.getallocatedblocks()
    for _ in range(500):
        once()
    assert sys.getallocatedblocks() - before < 50


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
@pytest.mark.filterwarnings("ignore:This process .* is multi-threaded:DeprecationWarning")
def test_a_forked_child_writes_on_its_own_pool(tmp_path):
    book = large_book(rows=4_000)
    expected = parts(render(book))  # the parent's pool has helper threads now
    path = tmp_path / "child.xlsx"
    pid = os.fork()
    if pid == 0:  # the child: write with the pool it rebuilds, then leave at once
        code = 1
        try:
            xlsx.write(book, path)
            code = 0
        finally:
            os._exit(code)
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0
    assert parts(path.read_bytes()) == expected
