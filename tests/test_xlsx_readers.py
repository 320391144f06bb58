"""One rich book written to .xlsx and read by every reader we can run: openpyxl, python-calamine
and LibreOffice (a headless round trip to .xlsx, read back with openpyxl) see the same sheets,
states, values, formulas, merges, comments and row and column layout; the archive tests clean."""

import datetime as dt
import io
import math
import shutil
import subprocess
import zipfile

import openpyxl
import pytest
from python_calamine import CalamineWorkbook, SheetVisibleEnum

import tabrix
from tabrix import xlsx

SOFFICE = shutil.which("soffice") or shutil.which("libreoffice")
STYLES = {"bold": {"bold": True, "border": 1}, "money": {"num_format": "#,##0.00"}}
STAMP = dt.datetime(2024, 3, 5, 14, 30, 7)


def build_rich_book():
    """The book, and what every reader must find in it: per sheet its state and its values
    by (row, column), formulas by (row, column) with their cached results among the values."""
    book = tabrix.Book()
    expected = {}

    data = book.add_sheet("Data")
    texts = {
        (1, 1): 'hé "q", <x> & y',
        (1, 2): "line\nbreak\ttab",
        (1, 3): "_x0041_",  # a literal escape-like text stays itself
        (1, 4): "a\x01b",  # a control character survives
        (1, 5): " padded ",
        (1, 6): "日本語 😀",
    }
    values = dict(texts)
    for rc, text in texts.items():
        data.cell(*rc).value = text
    data.cell(2, 1, "12")
    data.cell(2, 2, "-3.25")
    data.cell(2, 3).set_value_number(1 / 3)
    data.cell(2, 4).set_value_integer(-2_147_483_648)
    data.cell(2, 5, "true")
    data.cell(2, 6).set_value_bool(False)
    values |= {(2, 1): 12, (2, 2): -3.25, (2, 3): 1 / 3, (2, 4): -2_147_483_648,
               (2, 5): True, (2, 6): False}  # fmt: skip
    data.cell(3, 1).set_value_datetime(STAMP)
    data.cell(3, 2, "1900-03-01 00:00:00")
    data.cell(3, 3, "1899-12-31 23:59:59")  # before the spreadsheet calendar: a text
    values |= {(3, 1): STAMP, (3, 2): dt.datetime(1900, 3, 1), (3, 3): "1899-12-31 23:59:59"}
    styled = data.cell(3, 4, "1234.5")
    styled.style = "money"
    data.cell(3, 5).style = "bold"  # a blank cell that carries a format
    values[3, 4] = 1234.5
    formulas = {(4, 1): ("B2*2", "-6.5", -6.5), (4, 2): ('"<"&"&>"', "<&>", "<&>"),
                (4, 3): ("=1=1", "TRUE", True), (4, 4): ("SUM(A2:B2)", "8.75", 8.75)}  # fmt: skip
    for rc, (formula, cached, value) in formulas.items():
        cell = data.cell(*rc, cached)
        cell.formula = formula
        values[rc] = value
    data.add_merge_cells(5, 6, 1, 3)
    data.cell(5, 1, "merged")
    values[5, 1] = "merged"
    data.add_comment(1, 1, "first note", "Ann")
    data.add_comment(4, 2, "formula <note> & more", "Bob")
    data.set_height_row(2, 30)
    data.set_hidden_row(7, True)
    data.cell(7, 1, "in a hidden row")
    values[7, 1] = "in a hidden row"
    data.set_width_column(2, 40)
    data.set_hidden_column(6, True)
    expected["Data"] = ("visible", values, formulas)

    hidden = book.add_sheet("Hidden notes", "hidden")
    hidden.cell(1, 1, "in a hidden sheet")
    expected["Hidden notes"] = ("hidden", {(1, 1): "in a hidden sheet"}, {})
    very = book.add_sheet("Very", "veryHidden")
    very.cell(2, 2, "42")
    expected["Very"] = ("veryHidden", {(2, 2): 42}, {})
    last = book.add_sheet("Ünï & <x>")
    last.cell(1, 1, "last")
    expected["Ünï & <x>"] = ("visible", {(1, 1): "last"}, {})
    return book, expected


@pytest.fixture(scope="module")
def rich(tmp_path_factory):
    book, expected = build_rich_book()
    path = tmp_path_factory.mktemp("rich") / "rich.xlsx"
    xlsx.write(book, path, styles=STYLES)
    return path, expected


def same_value(read, want, rel=0.0):
    """A reader's value against the expected one; numbers within `rel` (relative). A reader
    may hand a date-time at midnight over as a date."""
    if type(read) is dt.date:
        read = dt.datetime.combine(read, dt.time())
    if isinstance(want, bool) or isinstance(read, bool):
        return read is want
    if isinstance(want, (int, float)) and isinstance(read, (int, float)):
        return math.isclose(read, want, rel_tol=rel, abs_tol=0.0) or read == want
    return type(read) is type(want) and read == want


def values_of(rows):
    """{(row, column): value} of a reader's rows, leaving out empty cells."""
    return {
        (r, c): v
        for r, row in enumerate(rows, 1)
        for c, v in enumerate(row, 1)
        if v is not None and v != ""
    }


def check_values(found, values, rel=0.0, texts=True):
    assert set(found) == set(values)
    for rc, want in values.items():
        if not texts and isinstance(want, str) and ("_x" in want or "\x01" in want):
            continue
        assert same_value(found[rc], want, rel), (rc, found[rc], want)


def test_the_archive_tests_clean(rich):
    path, _ = rich
    with zipfile.ZipFile(path) as z:
        assert z.testzip() is None
        assert "[Content_Types].xml" in z.namelist()


def test_openpyxl_reads_the_book(rich):
    path, expected = rich
    wb = openpyxl.load_workbook(path)
    cached = openpyxl.load_workbook(path, data_only=True)
    assert wb.sheetnames == list(expected)
    assert wb.active.title == "Data"
    for name, (state, values, formulas) in expected.items():
        ws = wb[name]
        assert ws.sheet_state == state
        # openpyxl leaves "_xHHHH_" escapes of inline strings as they are: LibreOffice and
        # python-calamine check those texts.
        check_values(values_of(cached[name].values), values, texts=False)
        for (r, c), (formula, _, _) in formulas.items():
            assert ws.cell(r, c).value == "=" + formula.removeprefix("=")
    ws = wb["Data"]
    assert ws["A3"].number_format == xlsx.DEFAULT_DATE_FORMAT
    assert ws["D3"].number_format == "#,##0.00"
    assert (ws["E3"].font.b, ws["E3"].border.left.style) == (True, "thin")
    assert [str(m) for m in ws.merged_cells.ranges] == ["A5:C6"]
    comments = {c.coordinate: (c.comment.text, c.comment.author)
                for row in ws.iter_rows() for c in row if c.comment}  # fmt: skip
    assert comments == {"A1": ("first note", "Ann"), "B4": ("formula <note> & more", "Bob")}
    assert (ws.row_dimensions[2].height, ws.row_dimensions[7].hidden) == (30.0, True)
    widths = {d.min: (d.width, bool(d.hidden)) for d in ws.column_dimensions.values()}
    assert widths[2][0] == pytest.approx(40.71, abs=0.01)
    assert widths[6][1] is True


def test_python_calamine_reads_the_book(rich):
    path, expected = rich
    wb = CalamineWorkbook.from_path(str(path))
    assert wb.sheet_names == list(expected)
    visible = {
        "visible": SheetVisibleEnum.Visible,
        "hidden": SheetVisibleEnum.Hidden,
        "veryHidden": SheetVisibleEnum.VeryHidden,
    }
    assert [m.visible for m in wb.sheets_metadata] == [visible[e[0]] for e in expected.values()]
    for name, (_, values, _) in expected.items():
        sheet = wb.get_sheet_by_name(name)
        check_values(values_of(sheet.to_python(skip_empty_area=False)), values)


@pytest.mark.skipif(SOFFICE is None, reason="LibreOffice (soffice) is not installed")
def test_libreoffice_reads_the_book(rich, tmp_path):
    """LibreOffice opens the file and saves it again; openpyxl reads what it saved. Numbers
    keep 15 significant digits there, a very hidden sheet becomes a hidden one, and comment
    authors are not saved."""
    path, expected = rich
    profile = (tmp_path / "profile").as_uri()
    subprocess.run(
        [SOFFICE, f"-env:UserInstallation={profile}", "--headless", "--convert-to", "xlsx",
         "--outdir", str(tmp_path / "out"), str(path)],
        check=True, capture_output=True, timeout=300,
    )
    saved = tmp_path / "out" / path.name
    wb = openpyxl.load_workbook(saved)
    cached = openpyxl.load_workbook(saved, data_only=True)
    assert wb.sheetnames == list(expected)
    for name, (state, values, formulas) in expected.items():
        ws = wb[name]
        assert (ws.sheet_state == "visible") == (state == "visible"), name
        # LibreOffice saves a control character as an "_xHHHH_" escape, which openpyxl leaves
        # as it is; test_xlsx reads such texts from LibreOffice's CSV.
        check_values(values_of(cached[name].values), values, rel=1e-14, texts=False)
        for (r, c), (formula, _, _) in formulas.items():
            assert ws.cell(r, c).value == "=" + formula.removeprefix("="), (r, c)
    ws = wb["Data"]
    assert [str(m) for m in ws.merged_cells.ranges] == ["A5:C6"]
    comments = {c.coordinate: c.comment.text for row in ws.iter_rows() for c in row if c.comment}
    assert comments == {"A1": "first note", "B4": "formula <note> & more"}
    assert ws.row_dimensions[2].height == pytest.approx(30.0, abs=0.1)
    assert ws.row_dimensions[7].hidden
    assert ws.column_dimensions["B"].width == pytest.approx(40.71, abs=0.1)
    assert ws.column_dimensions["F"].hidden
    assert ws["D3"].number_format.replace("\\", "") == "#,##0.00"
    assert ws["E3"].font.b
