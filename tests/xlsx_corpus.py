"""A corpus of .xlsx files of the kinds public projects hold, and the differential check of the
native reader against the openpyxl route.

``build(name, path)`` writes one named case (see ``CASES``): workbooks made by openpyxl and
XlsxWriter with the features real files carry, LibreOffice conversions of odd documents, and
hand-made packages for what those producers never write (namespace prefixes, the strict
namespace, missing optional parts, odd part paths, zip layouts). ``TRANSFORMS`` rewrite a
finished package without changing what it holds (stored entries, data descriptors, a zip
comment, absolute part paths, backslash and upper-case member names...), so every case can be
read in several zip layouts. ``check(path)`` compares the two routes cell by cell and returns a
description of the first difference, or None.
"""

from __future__ import annotations

import datetime
import io
import random
import re
import shutil
import struct
import subprocess
import warnings
import zipfile
import zlib
from collections.abc import Callable
from pathlib import Path

import openpyxl
import xlsxwriter

import tabrix.readable
from tabrix import sources
from tabrix.xlsx import read

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
STRICT_MAIN = "http://purl.oclc.org/ooxml/spreadsheetml/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
STRICT_REL = "http://purl.oclc.org/ooxml/officeDocument/relationships"
PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships"
SOFFICE = shutil.which("soffice") or shutil.which("libreoffice")


# ---------------------------------------------------------------------------------------------
# The comparison.


def dump(finder):
    """Every observable field of every sheet and cell."""
    out = []
    for s in finder.sheets:
        cells = [
            (c.row, c.column, c.value, c.formula, c.data_type, c.is_value_numeric,
             c.is_value_integer, c.is_value_datetime, c.is_value_bool, c.is_value_empty)
            for c in s.cells
        ]
        out.append((s.name, s.sheet_state, s.merge_cells, cells))
    return out


def reference(path):
    """The openpyxl route: formulas from one load, cached values from a second."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        wb = openpyxl.load_workbook(path)
        cached = openpyxl.load_workbook(path, data_only=True)
    return tabrix.readable.Finder(sources.from_openpyxl(wb, cached_values=cached))


def check(path, unreadable=False) -> str | None:
    """None when both routes agree on ``path``; otherwise what differs.

    A file openpyxl cannot read must give a ValueError or OSError naming it (or read cleanly);
    with ``unreadable`` such a file gives "" rather than None, so that a run can count them.
    """
    path = Path(path)
    try:
        want = dump(reference(path))
    except BaseException as e:  # noqa: BLE001 - any failure of the route, PanicException too
        if isinstance(e, (KeyboardInterrupt, SystemExit)):
            raise
        try:
            read(path)
        except (ValueError, OSError) as own:
            if not str(own).startswith(str(path)) and not isinstance(own, OSError):
                return f"error does not name the file: {own!r}"
            return "" if unreadable else None
        except Exception as own:  # noqa: BLE001
            return f"openpyxl failed ({type(e).__name__}: {e}); tabrix raised {own!r}"
        return "" if unreadable else None
    try:
        got = dump(read(path))
    except Exception as own:  # noqa: BLE001
        return f"openpyxl reads it; tabrix raised {own!r}"
    if [s[:3] for s in got] != [s[:3] for s in want]:
        return f"sheets differ: {[s[:3] for s in got]} != {[s[:3] for s in want]}"
    for g, w in zip(got, want):
        if g[3] != w[3]:
            gs, ws = set(g[3]), set(w[3])
            extra = sorted(gs - ws)[:3]
            missing = sorted(ws - gs)[:3]
            if not extra and not missing:
                return f"sheet {g[0]!r}: cell order differs"
            return f"sheet {g[0]!r}: tabrix has {extra}, openpyxl has {missing}"
    return None


# ---------------------------------------------------------------------------------------------
# Package surgery: read a package into members, write it back in another layout.


def members(data: bytes) -> list[tuple[str, bytes]]:
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return [(i.filename, z.read(i)) for i in z.infolist()]


def pack(items, method=zipfile.ZIP_DEFLATED, comment=b"") -> bytes:
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        for name, data in items:
            z.writestr(zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0)), data, compress_type=method)
        z.comment = comment
    return buf.getvalue()


def streamed(items) -> bytes:
    """A zip archive written the way streaming producers write it: each entry's sizes and CRC
    in a data descriptor after its data, the local header holding zeros."""
    out = bytearray()
    central = bytearray()
    for name, data in items:
        n = name.encode()
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        packed = c.compress(data) + c.flush()
        crc = zlib.crc32(data)
        offset = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0x08, 8, 0, 0x21, 0, 0, 0, len(n), 0)
        out += n + packed
        out += struct.pack("<IIII", 0x08074B50, crc, len(packed), len(data))
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0x08, 8, 0, 0x21, crc,
                               len(packed), len(data), len(n), 0, 0, 0, 0, 0, offset)
        central += n
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(items), len(items), len(central), len(out), 0)
    return bytes(out + central + end)


def _rewrite(items, fn: Callable[[str, bytes], bytes]):
    return [(name, fn(name, data)) for name, data in items]


def _absolute_targets(items):
    # Relationship targets as absolute part names ('/xl/worksheets/sheet1.xml').
    def fix(name, data):
        if not name.endswith(".rels"):
            return data
        base = name.replace("_rels/", "").removesuffix(".rels")
        folder = base.rsplit("/", 1)[0] + "/" if "/" in base else ""

        def repl(m):
            target = m.group(2)
            if target.startswith("/"):
                return m.group(0)
            parts = []
            for seg in (folder + target).split("/"):
                if seg == "..":
                    if parts:
                        parts.pop()
                elif seg and seg != ".":
                    parts.append(seg)
            return m.group(1) + "/" + "/".join(parts) + m.group(3)

        def element(m):
            rel = m.group(0).decode()
            if 'TargetMode="External"' in rel:
                return m.group(0)
            return re.sub(r'(Target=")([^"]*)(")', repl, rel).encode()

        return re.sub(rb"<Relationship [^>]*>", element, data)

    return _rewrite(items, fix)


def _dot_targets(items):
    # Targets with './' and a detour through '..' (both resolve to the same part).
    def fix(name, data):
        if name != "xl/_rels/workbook.xml.rels":
            return data
        return re.sub(rb'Target="(worksheets/[^"]*)"', rb'Target="./../xl/\1"', data)

    return _rewrite(items, fix)


def _reordered(items):
    # Sheets first, [Content_Types].xml last.
    return sorted(items, key=lambda it: (it[0] == "[Content_Types].xml", "worksheets" not in it[0], it[0]))


def _bom_and_crlf(items):
    def fix(name, data):
        if not name.endswith((".xml", ".rels")):
            return data
        return b"\xef\xbb\xbf" + data.replace(b"><", b">\r\n<")

    return _rewrite(items, fix)


def _zip64(items) -> bytes:
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in items:
            with z.open(zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0)), "w", force_zip64=True) as f:
                f.write(data)
    return buf.getvalue()


def _encoded(items, codec, name):
    """Every XML part in another encoding, its declaration naming it."""
    out = []
    for part, data in items:
        if part.endswith((".xml", ".rels")) and data.lstrip(b"\xef\xbb\xbf").startswith((b"<", b"\r", b"\n")):
            text = data.decode("utf-8-sig")
            if text.startswith("<?xml"):
                text = text[text.index("?>") + 2:]
            text = f'<?xml version="1.0" encoding="{name}" standalone="yes"?>' + text
            data = text.encode(codec, errors="xmlcharrefreplace")
        out.append((part, data))
    return out


TRANSFORMS: dict[str, Callable[[bytes], bytes]] = {
    "stored": lambda d: pack(members(d), zipfile.ZIP_STORED),
    "comment": lambda d: pack(members(d), comment=b"written by a corpus generator\x00\xff"),
    "descriptors": lambda d: streamed(members(d)),
    "absolute_targets": lambda d: pack(_absolute_targets(members(d))),
    "dot_targets": lambda d: pack(_dot_targets(members(d))),
    "reordered": lambda d: pack(_reordered(members(d))),
    "bom_crlf": lambda d: pack(_bom_and_crlf(members(d))),
    "zip64": lambda d: _zip64(members(d)),
    "prefix": lambda d: b"MZ stub before the archive\0" * 8 + d,
    "utf16": lambda d: pack(_encoded(members(d), "utf-16", "UTF-16")),
    "utf16be": lambda d: pack(_encoded(members(d), "utf-16-be", "UTF-16BE")),
    "latin1": lambda d: pack(_encoded(members(d), "latin-1", "ISO-8859-1")),
    "cp1252": lambda d: pack(_encoded(members(d), "cp1252", "windows-1252")),
}


# ---------------------------------------------------------------------------------------------
# openpyxl-made workbooks.

CASES: dict[str, Callable[[Path], object]] = {}


def case(fn):
    CASES[fn.__name__] = fn
    return fn


def _opx_save(wb, path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        wb.save(path)


@case
def opx_links_and_validation(path):
    from openpyxl.worksheet.datavalidation import DataValidation
    from openpyxl.worksheet.hyperlink import Hyperlink

    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"] = "site"
    ws["A1"].hyperlink = "https://example.com/a?b=1&c=2"
    ws["B2"].hyperlink = "https://example.com/empty"  # a link on a cell without a value
    ws["C3"].hyperlink = Hyperlink(ref="C3", location="'Other'!A1", display="inside")
    ws["D4"] = 5
    dv = DataValidation(type="list", formula1='"yes,no,maybe"', allow_blank=True)
    ws.add_data_validation(dv)
    dv.add("E1:E100")
    dv2 = DataValidation(type="whole", operator="between", formula1="1", formula2="10")
    ws.add_data_validation(dv2)
    dv2.add("F1")
    ws["E1"] = "yes"
    other = wb.create_sheet("Other")
    other["A1"] = "target"
    _opx_save(wb, path)


@case
def opx_conditional_and_names(path):
    from openpyxl.formatting.rule import CellIsRule, ColorScaleRule, FormulaRule
    from openpyxl.styles import PatternFill
    from openpyxl.workbook.defined_name import DefinedName

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Nums"
    for r in range(1, 21):
        ws.append([r, r * 1.5, f"row {r}", r % 2 == 0])
    red = PatternFill(start_color="FFC7CE", end_color="FFC7CE", fill_type="solid")
    ws.conditional_formatting.add("A1:A20", CellIsRule(operator="greaterThan", formula=["10"], fill=red))
    ws.conditional_formatting.add("B1:B20", ColorScaleRule(start_type="min", start_color="FF0000",
                                                           end_type="max", end_color="00FF00"))
    ws.conditional_formatting.add("C1:C20", FormulaRule(formula=['ISNUMBER(SEARCH("1",C1))'], fill=red))
    wb.defined_names["Total"] = DefinedName("Total", attr_text="Nums!$A$1:$A$20")
    ws.defined_names["Local"] = DefinedName("Local", attr_text="Nums!$B$1")
    ws["F1"] = "=SUM(Total)"
    ws["F2"] = "=Local*2"
    _opx_save(wb, path)


@case
def opx_table_and_comments(path):
    from openpyxl.comments import Comment
    from openpyxl.worksheet.table import Table, TableStyleInfo

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(["Name", "Qty", "Price"])
    for i in range(10):
        ws.append([f"item{i}", i, i * 0.25])
    tab = Table(displayName="Items", ref="A1:C11")
    tab.tableStyleInfo = TableStyleInfo(name="TableStyleMedium9", showRowStripes=True)
    ws.add_table(tab)
    ws["E1"] = "=SUM(Items[Qty])"
    ws["A1"].comment = Comment("a note on the header", "Author")
    ws["G7"].comment = Comment("a note on an empty cell", "Someone")
    ws.auto_filter.ref = "A1:C11"
    _opx_save(wb, path)


@case
def opx_sheets_and_print(path):
    from openpyxl.chart import BarChart, Reference

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Main & <Co>"
    ws.append(["a", "b", "c"])
    ws.append([1, 2, 3])
    ws.freeze_panes = "B2"
    ws.print_title_rows = "1:1"
    ws.print_area = "A1:C2"
    ws.page_setup.orientation = "landscape"
    ws.oddHeader.center.text = "&[Page] of &N"
    ws.sheet_properties.tabColor = "1072BA"
    h = wb.create_sheet("hidden one")
    h.sheet_state = "hidden"
    h["A1"] = "h"
    v = wb.create_sheet("very'hidden")
    v.sheet_state = "veryHidden"
    v["C3"] = 3.5
    chart = BarChart()
    chart.add_data(Reference(ws, min_col=1, min_row=2, max_col=3))
    cs = wb.create_chartsheet("Graph")
    cs.add_chart(chart)
    wb._sheets.insert(0, wb._sheets.pop())  # the chart sheet first
    wb.create_sheet("Empty")
    wb.create_sheet("ünïcødé 表")["B2"] = "x"
    _opx_save(wb, path)


@case
def opx_styles_long_and_unicode(path):
    from openpyxl.styles import Font

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.column_dimensions["B"].width = 40
    ws.column_dimensions["C"].hidden = True
    ws.row_dimensions[3].height = 30
    ws.row_dimensions[4].hidden = True
    for col in "DEF":
        ws.column_dimensions[col].font = Font(bold=True)
    ws["A1"] = "x" * 32767
    ws["A2"] = "😀 astral, עברית, العربية, e\u0301, \u200b zero width, \ufeff bom"
    ws["A3"] = "  leading and trailing  "
    ws["A4"] = "line1\nline2\r\nline3"
    ws["A5"] = "_x0041_ literal escape"
    ws["A6"] = "tab\there"
    ws["B1"] = ""  # an empty string
    ws["B2"] = " "
    ws["B3"] = "'quoted"
    ws["B4"] = "=not a formula? no, a formula"
    ws["B5"] = "TRUE"
    ws["B6"] = "1e5"
    ws.cell(100, 200, "far away")
    ws.cell(1048576, 16384, "last cell")
    _opx_save(wb, path)


@case
def opx_values_and_errors(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    values = [0, -0.0, 1, -1, 2**31, 2**53, 2**53 + 1, 10**20, 1.5, 1e-300, 1e300, 0.1 + 0.2,
              123456789.123456789, True, False, "#N/A", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?",
              "#NUM!", "#NULL!", "#GETTING_DATA"]
    for i, v in enumerate(values, 1):
        ws.cell(i, 1, v)
    for i, e in enumerate(["#N/A", "#DIV/0!", "#REF!", "#NAME?"], 1):
        c = ws.cell(i, 2, e)
        c.data_type = "e"
    _opx_save(wb, path)


@case
def opx_formulas(path):
    from openpyxl.worksheet.formula import ArrayFormula

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "F"
    for r in range(1, 6):
        ws.cell(r, 1, r)
    formulas = ["=SUM(A1:A5)", "=A1+A2*A3", '=IF(A1>0,"pos","neg")', "=Other!A1", "='Sheet x'!B2",
                "=VLOOKUP(A1,A1:B5,2,FALSE)", "=1/0", "=NA()", "=TODAY()", "=A1&\"txt\"",
                "=SUMPRODUCT((A1:A5>2)*A1:A5)", "=_xlfn.XLOOKUP(1,A1:A5,A1:A5)", "=#REF!+1",
                "=INDIRECT(\"A\"&2)", "=TRUE", "=-A1", "=A1%", "=A1^2", "=A:A", "=1:1",
                "=SUM(A1:A5 A2:A3)", "=SUM((A1,A2))", '=""', "=Total"]
    for i, f in enumerate(formulas, 1):
        ws.cell(i, 3, f)
    ws["D1"] = ArrayFormula("D1:D3", "=A1:A3*2")
    ws["E1"] = ArrayFormula("E1", "=SUM(A1:A5*A1:A5)")
    other = wb.create_sheet("Other")
    other["A1"] = 7
    wb.create_sheet("Sheet x")["B2"] = "b"
    _opx_save(wb, path)


@case
def opx_dates_1900(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    rows = [
        (datetime.datetime(1900, 1, 1), None), (datetime.datetime(1900, 2, 28, 12), None),
        (datetime.datetime(1900, 3, 1), None), (datetime.date(2024, 2, 29), None),
        (datetime.datetime(9999, 12, 31, 23, 59, 59), None), (datetime.time(0, 0, 1), None),
        (datetime.time(23, 59, 59, 999000), None), (datetime.timedelta(days=3, hours=4), "[h]:mm"),
        (datetime.timedelta(seconds=59), "[mm]:ss"), (datetime.timedelta(hours=-2), "[h]:mm:ss"),
        (45000.5, "[hh]:mm"), (45000.5, "[ss]"), (1.5, "[h]"),
        (45000, "yyyy-mm-dd"), (45000, "d/m/yy"), (45000, "mmm yy"), (45000, "dddd"),
        (45000.25, "h:mm AM/PM"), (45000.25, "hh:mm:ss.000"), (45000, 'yyyy"年"m"月"d"日"'),
        (45000, '"Day "d'), (45000, "\\d0"), (45000, "[Red]yyyy-mm-dd"), (45000, "[$-409]mmmm d, yyyy"),
        (45000, "[>100]yyyy;0"), (45000, "0.00_);[Red](0.00)"), (45000, "#,##0"), (45000, "0%"),
        (45000, "@"), (45000, "General"), (45000, '"yyyy"0'), (45000, "0 \"d\""),
        (45000, "[$€-2] #,##0.00"), (45000, "mm:ss"), (45000, "[DBNum1]yyyy"), (45000, "e"),
        (45000, "b2yyyy"), (45000, "ggg e"), (45000, "[h]:mm;@"), (45000, "yy;@"),
        (45000, "0.0E+00"), (45000, "# ?/?"), (-1, "yyyy-mm-dd"), (3e6, "yyyy-mm-dd"),
        (2958465.99999999, "yyyy-mm-dd hh:mm:ss"), (0, "hh:mm"), (60, "dd/mm/yyyy"),
    ]
    for i, (v, fmt) in enumerate(rows, 1):
        c = ws.cell(i, 1, v)
        if fmt:
            c.number_format = fmt
    _opx_save(wb, path)


@case
def opx_dates_1904(path):
    wb = openpyxl.Workbook()
    wb.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904
    ws = wb.active
    ws["A1"] = datetime.datetime(1904, 1, 1)
    ws["A2"] = datetime.datetime(2030, 6, 15, 8, 30)
    ws["A3"] = datetime.time(6, 0)
    ws["A4"] = 0
    ws["A4"].number_format = "yyyy-mm-dd"
    ws["A5"] = -5
    ws["A5"].number_format = "yyyy-mm-dd"
    ws["A6"] = "=A2+1"
    ws["A6"].number_format = "yyyy-mm-dd hh:mm"
    _opx_save(wb, path)


@case
def opx_rich_text_and_merges(path):
    from openpyxl.cell.rich_text import CellRichText, TextBlock
    from openpyxl.cell.text import InlineFont

    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"] = CellRichText(["a ", TextBlock(InlineFont(b=True, color="FF0000"), "red bold"), " z"])
    ws["A2"] = CellRichText([TextBlock(InlineFont(i=True), "  only italic  ")])
    ws.merge_cells("B1:D3")
    ws["B1"] = "top left"
    ws.merge_cells("A10:A12")
    ws.merge_cells(start_row=20, start_column=5, end_row=20, end_column=9)
    ws["E20"] = 1
    _opx_save(wb, path)


@case
def opx_write_only(path):
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("Stream")
    for r in range(300):
        ws.append([r, f"text {r}", r / 7, None, r % 3 == 0, datetime.datetime(2020, 1, 1) + datetime.timedelta(days=r)])
    wb.create_sheet("Empty")
    _opx_save(wb, path)


# ---------------------------------------------------------------------------------------------
# XlsxWriter-made workbooks.

PNG = (
    b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)
    + struct.pack(">I", zlib.crc32(b"IHDR" + struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)))
    + struct.pack(">I", 12) + b"IDAT" + zlib.compress(b"\0\xff\0\0")
    + struct.pack(">I", zlib.crc32(b"IDAT" + zlib.compress(b"\0\xff\0\0")))
    + struct.pack(">I", 0) + b"IEND" + struct.pack(">I", zlib.crc32(b"IEND"))
)


@case
def xw_features(path):
    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet("Data")
    bold = wb.add_format({"bold": True})
    red = wb.add_format({"font_color": "red", "italic": True})
    money = wb.add_format({"num_format": "[$$-409]#,##0.00;[Red]-[$$-409]#,##0.00"})
    dt = wb.add_format({"num_format": "yyyy-mm-dd hh:mm:ss"})
    dur = wb.add_format({"num_format": "[h]:mm"})
    ws.write_row("A1", ["Name", "Amount", "When", "Dur"], bold)
    for r in range(1, 30):
        ws.write_string(r, 0, f"name {r}")
        ws.write_number(r, 1, r * 10.25, money)
        ws.write_datetime(r, 2, datetime.datetime(2023, 1, r % 28 + 1, r % 24), dt)
        ws.write_number(r, 3, r / 24, dur)
    ws.add_table("F1:H5", {"columns": [{"header": "K"}, {"header": "V"}, {"header": "Sum",
                                                                          "formula": "=[@K]+[@V]"}],
                           "data": [[1, 2], [3, 4], [5, 6], [7, 8]]})
    ws.write_rich_string("J1", "a ", bold, "bold", " and ", red, "red", " end")
    ws.write_rich_string("J2", bold, "bold start", " plain")
    ws.write_url("J3", "https://example.com/x y", string="a link")
    ws.write_url("J4", "internal:Data!A1")
    ws.write_url("J5", "mailto:someone@example.com")
    ws.write_comment("J6", "a comment on nothing")
    ws.write_comment("A1", "header note")
    ws.write_blank("J7", None, bold)
    ws.write_blank("J8", "", bold)
    ws.data_validation("K1:K10", {"validate": "list", "source": ["open", "high", "close"]})
    ws.conditional_format("B2:B30", {"type": "cell", "criteria": ">", "value": 100, "format": red})
    ws.autofilter("A1:D30")
    ws.freeze_panes(1, 0)
    ws.insert_image("M2", "dot.png", {"image_data": io.BytesIO(PNG)})
    ws.set_column("A:A", 20)
    ws.set_row(5, 30, bold)
    ws.set_column("Q:Q", None, bold, {"hidden": True})
    chart = wb.add_chart({"type": "line"})
    chart.add_series({"values": "=Data!$B$2:$B$30", "categories": "=Data!$A$2:$A$30"})
    ws.insert_chart("M10", chart)
    ch2 = wb.add_chart({"type": "pie"})
    ch2.add_series({"values": "=Data!$B$2:$B$5"})
    cs = wb.add_chartsheet("Pie")
    cs.set_chart(ch2)
    wb.define_name("Amounts", "=Data!$B$2:$B$30")
    wb.define_name("Data!Local", "=Data!$A$1")
    wb.add_worksheet("Hidden").hide()
    wb.set_properties({"title": "corpus", "author": "gen"})
    wb.close()


@case
def xw_formulas(path):
    wb = xlsxwriter.Workbook(str(path), {"strings_to_numbers": False})
    ws = wb.add_worksheet()
    for r in range(1, 11):
        ws.write(r - 1, 0, r)
    ws.write_formula("B1", "=SUM(A1:A10)", None, 55)
    ws.write_formula("B2", "=A1/0", None, "#DIV/0!")
    ws.write_formula("B3", '=IF(A1=1,"one","other")', None, "one")
    ws.write_formula("B4", "=A1=1", None, True)
    ws.write_formula("B5", "=A2", None, "")
    ws.write_formula("B6", "=NOW()")
    ws.write_array_formula("C1:C3", "{=A1:A3*2}", None, 2)
    ws.write_array_formula("D1", "{=SUM(A1:A10*A1:A10)}", None, 385)
    ws.write_dynamic_array_formula("E1:E10", "=SORT(A1:A10,1,-1)", None, 10)
    ws.write_dynamic_array_formula("F1", "=UNIQUE(A1:A10)")
    ws.write_formula("G1", "=_xlfn.STDEV.S(A1:A10)", None, 3.0276503540974917)
    ws.write_formula("G2", "=LET(x,A1,x*2)", None, 2)
    ws.write_formula("G3", "=XLOOKUP(3,A1:A10,A1:A10)", None, 3)
    ws.write_formula("G4", "=A1:A3", None, 1)
    ws.write_formula("G5", "=Sheet2!A1&\"x\"", None, "ax")
    ws.write_formula("G6", "=1+1", None, "2")
    ws.write_formula("G7", "=DATE(2020,1,1)", wb.add_format({"num_format": "d mmm yyyy"}), 43831)
    ws.write_formula("G8", "=NA()", None, "#N/A")
    s2 = wb.add_worksheet()
    s2.write("A1", "a")
    wb.close()


@case
def xw_1904_and_options(path):
    wb = xlsxwriter.Workbook(str(path), {"date_1904": True, "strings_to_urls": False,
                                         "use_future_functions": True})
    ws = wb.add_worksheet("Mac")
    d = wb.add_format({"num_format": "dd/mm/yyyy hh:mm"})
    ws.write_datetime("A1", datetime.datetime(1904, 1, 1), d)
    ws.write_datetime("A2", datetime.datetime(2001, 9, 9, 1, 46, 40), d)
    ws.write_datetime("A3", datetime.date(1999, 12, 31), wb.add_format({"num_format": 14}))
    ws.write("A4", "https://not.a.link/")
    ws.write_formula("A5", "=STDEV.S(A1:A3)", None, 0)
    ws.write_number("A6", 1, wb.add_format({"num_format": 22}))
    ws.write_number("A7", 1, wb.add_format({"num_format": 46}))
    ws.write_number("A8", 1, wb.add_format({"num_format": 47}))
    ws.write_number("A9", 1, wb.add_format({"num_format": 45}))
    ws.write_number("A10", 1, wb.add_format({"num_format": 20}))
    ws.merge_range("B1:D1", "merged title", wb.add_format({"bold": True}))
    ws.merge_range("B3:C5", 42)
    ws.hide()
    wb.add_worksheet("Visible").write("A1", 1)
    wb.worksheets()[1].activate()
    wb.close()


@case
def xw_constant_memory(path):
    wb = xlsxwriter.Workbook(str(path), {"constant_memory": True})
    ws = wb.add_worksheet()
    for r in range(500):
        ws.write_row(r, 0, [f"s{r}", r, r * 0.5, r % 2 == 0])
    wb.close()


@case
def xw_in_memory_inline(path):
    wb = xlsxwriter.Workbook(str(path), {"in_memory": True})
    ws = wb.add_worksheet("A b")
    ws.write_string("A1", "a & b < c > d \" e ' f")
    ws.write_string("A2", "\x01control\x1f chars")
    ws.write_string("A3", "_x0041_")
    ws.write_string("A4", "trailing space ")
    ws.write_number("A5", float("1e-320"))
    ws.write_number("A6", 2**63)
    ws.write_string("A7", "é" * 1000)
    wb.close()


# ---------------------------------------------------------------------------------------------
# Hand-made packages.

CT_SHEET = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"
CT_BOOK = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"
CT_SST = "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"
CT_STYLES = "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"
CT_MACRO_BOOK = "application/vnd.ms-excel.sheet.macroEnabled.main+xml"
RT = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def hand_package(sheets, *, shared=None, styles=None, names=None, book_ct=CT_BOOK, main=MAIN,
                 rel=REL, prefix="", extra=(), sheet_targets=None, book_extra="", states=None):
    """Package bytes from sheet bodies (text inside <worksheet>)."""
    names = names or [f"S{i + 1}" for i in range(len(sheets))]
    states = states or [None] * len(sheets)
    p = f"{prefix}:" if prefix else ""
    xmlns = f'xmlns:{prefix}="{main}"' if prefix else f'xmlns="{main}"'
    targets = sheet_targets or [f"worksheets/sheet{i + 1}.xml" for i in range(len(sheets))]
    items = []
    overrides = "".join(
        f'<Override PartName="/xl/worksheets/sheet{i + 1}.xml" ContentType="{CT_SHEET}"/>'
        for i in range(len(sheets)))
    if shared is not None:
        overrides += f'<Override PartName="/xl/sharedStrings.xml" ContentType="{CT_SST}"/>'
    if styles is not None:
        overrides += f'<Override PartName="/xl/styles.xml" ContentType="{CT_STYLES}"/>'
    items.append(("[Content_Types].xml",
                  '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
                  'content-types"><Default Extension="xml" ContentType="application/xml"/>'
                  '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.'
                  'relationships+xml"/><Default Extension="bin" ContentType="application/'
                  f'vnd.ms-office.vbaProject"/><Override PartName="/xl/workbook.xml" ContentType="{book_ct}"/>'
                  f"{overrides}</Types>"))
    items.append(("_rels/.rels",
                  f'<Relationships xmlns="{PKG_REL}"><Relationship Id="rId1" '
                  f'Type="{rel}/officeDocument" Target="xl/workbook.xml"/></Relationships>'))
    entries = "".join(
        f'<{p}sheet name="{n}" sheetId="{i + 1}" r:id="rId{i + 1}"'
        + (f' state="{s}"' if s else "") + "/>"
        for i, (n, s) in enumerate(zip(names, states)))
    items.append(("xl/workbook.xml",
                  f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<{p}workbook {xmlns} '
                  f'xmlns:r="{rel}">{book_extra}<{p}sheets>{entries}</{p}sheets></{p}workbook>'))
    rels = "".join(
        f'<Relationship Id="rId{i + 1}" Type="{rel}/worksheet" Target="{t}"/>'
        for i, t in enumerate(targets))
    n = len(sheets)
    if shared is not None:
        rels += f'<Relationship Id="rId{n + 1}" Type="{rel}/sharedStrings" Target="sharedStrings.xml"/>'
        items.append(("xl/sharedStrings.xml",
                      f'<?xml version="1.0" encoding="UTF-8"?><{p}sst {xmlns}>{shared}</{p}sst>'))
    if styles is not None:
        rels += f'<Relationship Id="rId{n + 2}" Type="{rel}/styles" Target="styles.xml"/>'
        items.append(("xl/styles.xml", f'<{p}styleSheet {xmlns}>{styles}</{p}styleSheet>'))
    items.append(("xl/_rels/workbook.xml.rels", f'<Relationships xmlns="{PKG_REL}">{rels}</Relationships>'))
    for i, body in enumerate(sheets):
        items.append((f"xl/worksheets/sheet{i + 1}.xml",
                      f'<?xml version="1.0" encoding="UTF-8"?><{p}worksheet {xmlns} xmlns:r="{rel}">'
                      f"{body}</{p}worksheet>"))
    items.extend(extra)
    return [(name, data.encode() if isinstance(data, str) else data) for name, data in items]


def _rows(p=""):
    q = f"{p}:" if p else ""
    return (f'<{q}sheetData><{q}row r="1"><{q}c r="A1" t="s"><{q}v>0</{q}v></{q}c>'
            f'<{q}c r="B1" s="1"><{q}v>45000.25</{q}v></{q}c><{q}c r="C1" t="b"><{q}v>1</{q}v></{q}c>'
            f'<{q}c r="D1" t="inlineStr"><{q}is><{q}t>in</{q}t></{q}is></{q}c>'
            f'<{q}c r="E1"><{q}f>B1*2</{q}f><{q}v>90000.5</{q}v></{q}c></{q}row>'
            f'<{q}row r="2"><{q}c r="A2" t="s"><{q}v>1</{q}v></{q}c><{q}c r="B2" t="e"><{q}v>#N/A</{q}v></{q}c>'
            f'</{q}row></{q}sheetData><{q}mergeCells count="1"><{q}mergeCell ref="C2:D3"/></{q}mergeCells>')


def _shared(p=""):
    q = f"{p}:" if p else ""
    return (f"<{q}si><{q}t>first</{q}t></{q}si><{q}si><{q}r><{q}rPr><{q}b/></{q}rPr><{q}t>rich</{q}t>"
            f"</{q}r><{q}r><{q}t xml:space=\"preserve\"> run</{q}t></{q}r></{q}si>")


def _styles(p=""):
    q = f"{p}:" if p else ""
    return (f'<{q}numFmts count="1"><{q}numFmt numFmtId="170" formatCode="dd/mm/yyyy hh:mm"/></{q}numFmts>'
            f'<{q}cellXfs count="2"><{q}xf numFmtId="0"/><{q}xf numFmtId="170"/></{q}cellXfs>')


def _hand(name, items):
    def build(path):
        path.write_bytes(pack(items() if callable(items) else items))

    build.__name__ = name
    CASES[name] = build


_hand("hand_plain", lambda: hand_package([_rows()], shared=_shared(), styles=_styles()))
_hand("hand_prefix_x", lambda: hand_package([_rows("x")], shared=_shared("x"), styles=_styles("x"), prefix="x"))
_hand("hand_prefix_main", lambda: hand_package([_rows("main")], shared=_shared("main"),
                                              styles=_styles("main"), prefix="main"))
_hand("hand_strict", lambda: hand_package([_rows()], shared=_shared(), styles=_styles(), main=STRICT_MAIN,
                                          rel=STRICT_REL))
_hand("hand_no_styles_no_sst", lambda: hand_package(
    ['<sheetData><row r="1"><c r="A1"><v>1</v></c><c r="B1" t="inlineStr"><is><t>x</t></is></c></row>'
     "</sheetData>"]))
_hand("hand_no_r", lambda: hand_package(
    ["<sheetData><row><c><v>1</v></c><c t=\"s\"><v>0</v></c></row><row><c t=\"inlineStr\"><is><t>b"
     "</t></is></c><c/><c><v>3</v></c></row><row r=\"9\"><c><v>9</v></c></row><row><c r=\"C10\">"
     "<v>10</v></c><c><v>11</v></c></row></sheetData>"], shared=_shared()))
_hand("hand_dimension_wrong", lambda: hand_package(
    ['<dimension ref="A1"/><sheetData><row r="1"><c r="A1"><v>1</v></c><c r="Z1"><v>2</v></c></row>'
     '<row r="50"><c r="B50"><v>3</v></c></row></sheetData>']))
_hand("hand_xlsm", lambda: hand_package(
    [_rows()], shared=_shared(), styles=_styles(), book_ct=CT_MACRO_BOOK,
    extra=[("xl/vbaProject.bin", b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + bytes(1000))]))
_hand("hand_absolute_sheet_target", lambda: hand_package(
    [_rows()], shared=_shared(), styles=_styles(), sheet_targets=["/xl/worksheets/sheet1.xml"]))
_hand("hand_states", lambda: hand_package(
    [_rows(), _rows(), _rows()], shared=_shared(), styles=_styles(), names=["V", "H", "VH"],
    states=[None, "hidden", "veryHidden"]))
_hand("hand_1904", lambda: hand_package(
    [_rows()], shared=_shared(), styles=_styles(), book_extra='<workbookPr date1904="true"/>'))
_hand("hand_1904_zero", lambda: hand_package(
    [_rows()], shared=_shared(), styles=_styles(), book_extra='<workbookPr date1904="0"/>'))
_hand("hand_inline_kinds", lambda: hand_package(
    ['<sheetData><row r="1"><c r="A1" t="inlineStr"><is><r><t>a</t></r><r><rPr><i/></rPr><t>b</t></r>'
     '</is></c><c r="B1" t="inlineStr"><is><t xml:space="preserve">  sp  </t></is></c>'
     '<c r="C1" t="inlineStr"><is/></c><c r="D1" t="inlineStr"><is><t/></is></c>'
     '<c r="E1" t="str"><v>plain str</v></c><c r="F1" t="str"><f>"a"</f><v></v></c>'
     '<c r="G1" t="inlineStr"><v>v in inline</v></c><c r="H1" t="s"><v> 1 </v></c>'
     '<c r="I1" t="n"><v>1E+2</v></c><c r="J1" t="e"><f>#REF!</f><v>#REF!</v></c></row></sheetData>'],
    shared=_shared()))
_hand("hand_sst_counts_wrong", lambda: hand_package(
    ['<sheetData><row r="1"><c r="A1" t="s"><v>1</v></c><c r="B1" t="s"><v>0</v></c></row></sheetData>'],
    shared='<sst count="1" uniqueCount="1"/><si><t>x</t></si><si><t>y</t></si>'))
_hand("hand_sheet_in_other_folder", lambda: hand_package(
    [_rows()], shared=_shared(), styles=_styles(), sheet_targets=["../sheets/first.xml"]))


def _move_sheet(items, new):
    return [(new if n == "xl/worksheets/sheet1.xml" else n, d) for n, d in items]


CASES["hand_sheet_in_other_folder"] = lambda path: path.write_bytes(pack(_move_sheet(hand_package(
    [_rows()], shared=_shared(), styles=_styles(), sheet_targets=["../sheets/first.xml"]), "sheets/first.xml")))


def _uppercase(path):
    items = hand_package([_rows()], shared=_shared(), styles=_styles(),
                         sheet_targets=["worksheets/Sheet1.xml"])
    path.write_bytes(pack(_move_sheet(items, "xl/worksheets/Sheet1.xml")))


CASES["hand_uppercase_part"] = _uppercase


def _backslash(path):
    items = hand_package([_rows()], shared=_shared(), styles=_styles())
    path.write_bytes(pack([(n.replace("/", "\\") if n.startswith("xl/") else n, d) for n, d in items]))


CASES["hand_backslash_names"] = _backslash


def _styles_odd(path):
    styles = ('<numFmts><numFmt numFmtId="200" formatCode="[Blue][&gt;=100]0;[Red]0"/>'
              '<numFmt numFmtId="201" formatCode="&quot;hh&quot;0"/><numFmt numFmtId="202" formatCode="\\y0"/>'
              '<numFmt numFmtId="203" formatCode="mm/dd/yyyy;@"/><numFmt numFmtId="204" formatCode="[h]:mm:ss;@"/>'
              '<numFmt numFmtId="205" formatCode="[$-F800]dddd\\,\\ mmmm\\ dd\\,\\ yyyy"/>'
              '<numFmt numFmtId="206" formatCode="_(* #,##0_);_(* \\(#,##0\\);_(* &quot;-&quot;_);_(@_)"/>'
              '<numFmt numFmtId="14" formatCode="General"/>'
              '<numFmt numFmtId="207" formatCode="[$-409]h:mm\\ AM/PM;@"/></numFmts>'
              '<cellXfs><xf numFmtId="0"/><xf numFmtId="200"/><xf numFmtId="201"/><xf numFmtId="202"/>'
              '<xf numFmtId="203"/><xf numFmtId="204"/><xf numFmtId="205"/><xf numFmtId="206"/>'
              '<xf numFmtId="14"/><xf numFmtId="207"/><xf numFmtId="999"/><xf/><xf numFmtId="30"/>'
              '<xf numFmtId="50"/><xf numFmtId="81"/></cellXfs>')
    cells = "".join(f'<c r="{chr(65 + i)}1" s="{i}"><v>45000.5</v></c>' for i in range(15))
    cells += '<c r="Q1" s="-1"><v>2</v></c>'
    path.write_bytes(pack(hand_package([f'<sheetData><row r="1">{cells}</row></sheetData>'], styles=styles)))


CASES["hand_number_formats"] = _styles_odd


# ---------------------------------------------------------------------------------------------
# LibreOffice conversions.

FODS_HEAD = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2"
 xmlns:xlink="http://www.w3.org/1999/xlink"
 xmlns:dc="http://purl.org/dc/elements/1.1/"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
"""


def _cell(v):
    if isinstance(v, bool):
        return (f'<table:table-cell office:value-type="boolean" office:boolean-value="{str(v).lower()}">'
                f"<text:p>{v}</text:p></table:table-cell>")
    if isinstance(v, (int, float)):
        return f'<table:table-cell office:value-type="float" office:value="{v}"><text:p>{v}</text:p></table:table-cell>'
    if isinstance(v, str) and v.startswith("<"):
        return v
    if v is None:
        return "<table:table-cell/>"
    return f'<table:table-cell office:value-type="string"><text:p>{v}</text:p></table:table-cell>'


def fods(tables, styles="", null_date=None, hidden=()):
    out = [FODS_HEAD, f"<office:automatic-styles>{styles}"
           '<style:style style:name="taHidden" style:family="table"><style:table-properties '
           'table:display="false"/></style:style></office:automatic-styles>',
           "<office:body><office:spreadsheet>"]
    if null_date:
        out.append(f'<table:calculation-settings><table:null-date table:date-value="{null_date}"/>'
                   "</table:calculation-settings>")
    for name, rows in tables:
        style = ' table:style-name="taHidden"' if name in hidden else ""
        out.append(f'<table:table table:name="{name}"{style}>')
        for row in rows:
            out.append("<table:table-row>" + "".join(_cell(v) for v in row) + "</table:table-row>")
        out.append("</table:table>")
    out.append("</office:spreadsheet></office:body></office:document>")
    return "".join(out)


DATE_STYLES = (
    '<number:date-style style:name="N1"><number:year number:style="long"/><number:text>-</number:text>'
    '<number:month number:style="long"/><number:text>-</number:text><number:day number:style="long"/>'
    "</number:date-style>"
    '<number:time-style style:name="N2" number:truncate-on-overflow="false"><number:hours/>'
    "<number:text>:</number:text><number:minutes number:style=\"long\"/></number:time-style>"
    '<number:number-style style:name="N3"><number:text>Total: </number:text><number:number '
    'number:decimal-places="2" number:min-integer-digits="1"/></number:number-style>'
    '<style:style style:name="ce1" style:family="table-cell" style:data-style-name="N1"/>'
    '<style:style style:name="ce2" style:family="table-cell" style:data-style-name="N2"/>'
    '<style:style style:name="ce3" style:family="table-cell" style:data-style-name="N3"/>'
    '<style:style style:name="T1" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>'
)

FODS_DOCS = {
    "lo_shared_formulas": lambda: fods([("Calc", [
        [i, f'<table:table-cell table:formula="of:=[.A{i}]*2+[.$A$1]" office:value-type="float" '
            f'office:value="{i * 2 + 1}"><text:p>x</text:p></table:table-cell>',
         f'<table:table-cell table:formula="of:=SUM([.A$1:.A{i}])" office:value-type="float" '
         f'office:value="0"><text:p>0</text:p></table:table-cell>',
         f'<table:table-cell table:formula="of:=IF([.A{i}]&gt;3;&quot;big&quot;;&quot;small&quot;)" '
         f'office:value-type="string" office:string-value="{"big" if i > 3 else "small"}"><text:p>s'
         "</text:p></table:table-cell>"] for i in range(1, 12)])]),
    "lo_dates_1904": lambda: fods([("Dates", [
        ['<table:table-cell table:style-name="ce1" office:value-type="date" office:date-value="2024-03-05">'
         "<text:p>d</text:p></table:table-cell>",
         '<table:table-cell table:style-name="ce2" office:value-type="time" office:time-value="PT30H15M00S">'
         "<text:p>t</text:p></table:table-cell>",
         '<table:table-cell table:style-name="ce3" office:value-type="float" office:value="12.5">'
         "<text:p>t</text:p></table:table-cell>"],
        ['<table:table-cell table:style-name="ce1" office:value-type="date" office:date-value="1904-01-01">'
         "<text:p>d</text:p></table:table-cell>",
         '<table:table-cell table:style-name="ce1" office:value-type="date" office:date-value="1903-12-31">'
         "<text:p>d</text:p></table:table-cell>",
         '<table:table-cell office:value-type="date" office:date-value="2020-02-02T10:20:30">'
         "<text:p>d</text:p></table:table-cell>"],
    ])], styles=DATE_STYLES, null_date="1904-01-01"),
    "lo_rich_and_odd": lambda: fods([
        ("Odd chars ' &amp; x", [
            ['<table:table-cell office:value-type="string"><text:p>a <text:span text:style-name="T1">'
             'b</text:span><text:s text:c="3"/>c<text:tab/>d<text:line-break/>e</text:p><text:p>f</text:p>'
             "</table:table-cell>",
             '<table:table-cell office:value-type="string"><text:p><text:a xlink:href="https://example.com">'
             "link text</text:a></text:p></table:table-cell>",
             "&lt;&amp;&gt; &#x1F600; \u00a0nbsp",
             '<table:table-cell office:value-type="percentage" office:value="0.25"><text:p>25%</text:p>'
             "</table:table-cell>",
             '<table:table-cell office:value-type="currency" office:currency="EUR" office:value="3.5">'
             "<text:p>3.50 €</text:p></table:table-cell>"],
            ['<table:table-cell table:number-columns-repeated="3" office:value-type="float" office:value="7">'
             "<text:p>7</text:p></table:table-cell>", None, True, False, 1e-10],
            ['<table:table-cell table:formula="of:=1/0" office:value-type="float" office:value="0">'
             "<text:p>Err:532</text:p></table:table-cell>",
             '<table:table-cell table:formula="of:=NA()" office:value-type="string" office:string-value="">'
             "<text:p>#N/A</text:p></table:table-cell>",
             '<table:table-cell table:formula="of:=[.Z99]" office:value-type="float" office:value="0">'
             "<text:p>0</text:p></table:table-cell>",
             '<table:table-cell office:value-type="string"><text:p>x</text:p><office:annotation>'
             "<dc:creator>me</dc:creator><text:p>note</text:p></office:annotation></table:table-cell>"],
        ]),
        ("Hidden", [["h"]]),
        ("Spans", [[
            '<table:table-cell table:number-columns-spanned="2" table:number-rows-spanned="2" '
            'office:value-type="string"><text:p>big</text:p></table:table-cell>',
            "<table:covered-table-cell/>", 5],
            ["<table:covered-table-cell/>", "<table:covered-table-cell/>", 6]]),
    ], styles=DATE_STYLES, hidden=("Hidden",)),
}

CSVS = {
    "lo_csv_odd": 'h1;h2;h3\n"a;b";0012;TRUE\n"multi\nline";-1,5;2024-02-30\n#N/A;=1+1;\'quoted\n'
                  "  sp  ;1e500;12:30\n\u00e9\u00e8;\"\"\"q\"\"\";\n",
}


def _convert(source: Path, target: Path, fmt: str = "xlsx") -> Path:
    work = target.parent / (target.stem + "_lo")
    work.mkdir(exist_ok=True)
    profile = (work / "profile").as_uri()
    subprocess.run(
        [SOFFICE, f"-env:UserInstallation={profile}", "--headless", "--convert-to", fmt,
         "--outdir", str(work), str(source)],
        check=True, capture_output=True, timeout=240,
    )
    return work / f"{source.stem}.{fmt.split(':')[0]}"


def _lo_case(name, make_source, suffix, via_ods=False):
    def build(path):
        src = path.parent / f"{name}_src.{suffix}"
        src.write_text(make_source(), encoding="utf-8")
        if via_ods:
            src = _convert(src, path.parent / f"{name}_ods.x", "ods")
        shutil.move(_convert(src, path), path)

    build.__name__ = name
    build.soffice = True
    CASES[name] = build


for _name, _doc in FODS_DOCS.items():
    _lo_case(_name, _doc, "fods")
_lo_case("lo_ods_rich", FODS_DOCS["lo_rich_and_odd"], "fods", via_ods=True)
for _name, _text in CSVS.items():
    _lo_case(_name, lambda t=_text: t, "csv")


def needs_soffice(name: str) -> bool:
    return bool(getattr(CASES[name], "soffice", False))


def build(name: str, path: Path) -> Path:
    CASES[name](path)
    return path


# ---------------------------------------------------------------------------------------------
# Random workbooks for longer runs: random values, formats, sheets, merges and links.


def random_workbook(seed: int, path: Path) -> Path:
    rnd = random.Random(seed)
    fmts = ["General", "0.00", "yyyy-mm-dd", "[h]:mm", "mm:ss", '"x"0', "[Red]0", "d-mmm", "@",
            "hh:mm:ss AM/PM", "0%", "#,##0", "yyyy\\-mm", "[$-409]d mmm", "0;[Red]-0;\"zero\""]
    texts = ["", " ", "a", "_x0041_", "x&y<z>", "ünï", "😀", "line\nbreak", "=1", "0012", "TRUE", "#N/A"]
    wb = openpyxl.Workbook()
    if rnd.random() < 0.3:
        wb.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904
    for s in range(rnd.randint(1, 3)):
        ws = wb.active if s == 0 else wb.create_sheet()
        ws.title = rnd.choice(["S", "Data", "x y", "ü", "'q'x", "A&B"]) + str(s)
        if s and rnd.random() < 0.3:
            ws.sheet_state = rnd.choice(["hidden", "veryHidden"])
        for _ in range(rnd.randint(0, 60)):
            r, c = rnd.randint(1, 30), rnd.randint(1, 12)
            kind = rnd.randrange(9)
            if kind == 0:
                v = rnd.choice(texts)
            elif kind == 1:
                v = rnd.randint(-(2**40), 2**40)
            elif kind == 2:
                v = rnd.uniform(-1e6, 1e6) * 10 ** rnd.randint(-10, 10)
            elif kind == 3:
                v = rnd.random() < 0.5
            elif kind == 4:
                v = datetime.datetime(rnd.randint(1905, 2100), rnd.randint(1, 12), rnd.randint(1, 28),
                                      rnd.randint(0, 23), rnd.randint(0, 59), rnd.randint(0, 59))
            elif kind == 5:
                v = f"=SUM(A1:B{rnd.randint(1, 9)})*{rnd.randint(1, 5)}"
            elif kind == 6:
                v = rnd.uniform(0, 50000)
            elif kind == 7:
                v = rnd.choice(["#DIV/0!", "#VALUE!", "#REF!"])
            else:
                v = None
            cell = ws.cell(r, c, v)
            if rnd.random() < 0.4:
                cell.number_format = rnd.choice(fmts)
            if rnd.random() < 0.05:
                cell.hyperlink = "https://example.com/"
        for _ in range(rnd.randint(0, 2)):
            r, c = rnd.randint(1, 30), rnd.randint(1, 12)
            ws.merge_cells(start_row=r, start_column=c, end_row=r + rnd.randint(0, 2),
                           end_column=c + rnd.randint(1, 2))
    _opx_save(wb, path)
    return path


# Hyperlinks: openpyxl gives a cell without a value the link's target (or its location) as its
# value, also a formula cell without a cached value, every cell of a linked range, and the top
# left cell of a merged range that holds the linked cell.
LINK_SHEET = (
    '<sheetData><row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><f>1+1</f></c>'
    '<c r="C1"><f>1+1</f><v>2</v></c><c r="D1" t="str"><f>"x"</f><v></v></c>'
    '<c r="E1" t="inlineStr"><is/></c><c r="F1" s="0"/></row>'
    '<row r="3"><c r="A3"><v>5</v></c></row></sheetData>'
    '<mergeCells count="2"><mergeCell ref="A3:B4"/><mergeCell ref="E5:F6"/></mergeCells>'
    "<hyperlinks>"
    '<hyperlink ref="A1" r:id="rId1"/><hyperlink ref="B1" r:id="rId1"/>'
    '<hyperlink ref="C1" location="S1!A1"/><hyperlink ref="D1" r:id="rId2"/>'
    '<hyperlink ref="E1" r:id="rId2"/><hyperlink ref="F1" r:id="rId1" location="ignored"/>'
    '<hyperlink ref="A2" location="\'S1\'!B2" display="shown"/><hyperlink ref="B4" r:id="rId1"/>'
    '<hyperlink ref="F6" location="in merge"/><hyperlink ref="G1:H2" r:id="rId2"/>'
    '<hyperlink ref="D5:F5" location="over a merge"/><hyperlink ref="J9" r:id="rId3"/>'
    '<hyperlink ref="K9" location=""/><hyperlink ref="L9" r:id="rId4" location="loc"/>'
    "</hyperlinks>"
)
LINK_RELS = (
    f'<Relationships xmlns="{PKG_REL}">'
    f'<Relationship Id="rId1" Type="{REL}/hyperlink" Target="https://example.com/a?b=1&amp;c=2" '
    'TargetMode="External"/>'
    f'<Relationship Id="rId2" Type="{REL}/hyperlink" Target="mailto:x@example.com" TargetMode="External"/>'
    f'<Relationship Id="rId3" Type="{REL}/hyperlink" Target="../files/doc%20x.pdf" TargetMode="External"/>'
    f'<Relationship Id="rId4" Type="{REL}/hyperlink" Target="" TargetMode="External"/>'
    "</Relationships>"
)
_hand("hand_hyperlinks", lambda: hand_package(
    [LINK_SHEET], shared=_shared(), styles=_styles(),
    extra=[("xl/worksheets/_rels/sheet1.xml.rels", LINK_RELS)]))


# What files of spreadsheet applications hold beside their cells.
MC = "http://schemas.openxmlformats.org/markup-compatibility/2006"
X14AC = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac"

_hand("hand_office_markup", lambda: [
    (n, d.replace(
        b"<sheets>",
        f'<fileVersion appName="xl" lastEdited="7"/><mc:AlternateContent xmlns:mc="{MC}"><mc:Choice '
        'Requires="x15"><x15ac:absPath xmlns:x15ac="http://schemas.microsoft.com/office/spreadsheetml/2010/11/ac" '
        'url="C:\\Users\\x\\"/></mc:Choice></mc:AlternateContent><bookViews><workbookView/></bookViews>'
        "<sheets>".encode()) if n == "xl/workbook.xml" else d)
    for n, d in hand_package(
        [f'<sheetPr codeName="Sheet1"/><dimension ref="A1:C2"/><sheetViews><sheetView workbookViewId="0"/>'
         '</sheetViews><sheetFormatPr defaultRowHeight="15" x14ac:dyDescent="0.25" '
         f'xmlns:x14ac="{X14AC}"/><sheetData>'
         f'<row r="1" spans="1:3" x14ac:dyDescent="0.25" xmlns:x14ac="{X14AC}"><c r="A1" s="1"><v>45000</v></c>'
         '<c r="B1" t="s"><v>0</v></c><c r="C1" t="e"><v>#N/A</v></c></row>'
         f'<row r="2" spans="1:3" ht="20" customHeight="1"><c r="A2"><f>SUM(A1:A1)</f><v>45000</v></c>'
         '<c r="B2" t="s"><f>B1</f><v>1</v></c><c r="C2" t="e"><f>C1</f><v>#N/A</v></c></row></sheetData>'
         '<phoneticPr fontId="1" type="noConversion"/><pageMargins left="0.7" right="0.7" top="0.75" '
         'bottom="0.75" header="0.3" footer="0.3"/><extLst><ext uri="{CCE6A557-97BC-4b89-ADB6-D9C93CAAB3DF}" '
         'xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main"><x14:dataValidations '
         'count="1" xmlns:xm="http://schemas.microsoft.com/office/excel/2006/main"><x14:dataValidation '
         'type="list"><x14:formula1><xm:f>S1!$A$1:$A$2</xm:f></x14:formula1><xm:sqref>D1</xm:sqref>'
         "</x14:dataValidation></x14:dataValidations></ext></extLst>"],
        shared=_shared(), styles=_styles())])

# Shared formulas with what a reference translator must leave alone: function names that look
# like references, texts, quoted sheet names, whole rows and columns, names, error values.
_hand("hand_shared_formula_tokens", lambda: hand_package([
    '<sheetData>'
    '<row r="2"><c r="B2"><f t="shared" ref="B2:D4" si="0">SUM(A1:A2)+LOG10(A1)+ATAN2(B1,1)+"A1"&amp;'
    "'Sheet A1'!C3+$A1+A$1+$A$1+SUM(A:A)+SUM(1:1)+SUM($B:$B)+Total+#REF!+IF(TRUE,A1,B1)+R1C1+XFD1+"
    "[1]Other!A1+Sheet2!A1:B2+-A1%+{1,2;3,4}+_xlfn.XLOOKUP(A1,B:B,C:C)</f><v>0</v></c>"
    '<c r="C2"><f t="shared" si="0"/><v>0</v></c><c r="D2"><f t="shared" si="0"/><v>0</v></c></row>'
    '<row r="3"><c r="B3"><f t="shared" si="0"/><v>0</v></c><c r="C3"><f t="shared" si="0"/></c></row>'
    '<row r="4"><c r="D4"><f t="shared" si="0"/><v>0</v></c>'
    '<c r="E4"><f t="shared" ref="E4:E6" si="1">E3+OFFSET(E1,1,1)+ROW()+A1048576+XFD$1</f><v>1</v></c></row>'
    '<row r="5"><c r="E5"><f t="shared" si="1"/><v>1</v></c></row>'
    '<row r="6"><c r="E6"><f t="shared" si="1"/><v>1</v></c></row>'
    "</sheetData>"]))

# A sheet whose part the package lacks, a macro sheet and a dialog sheet among the worksheets.
RT_MACRO = "http://schemas.microsoft.com/office/2006/relationships/xlMacrosheet"
RT_DIALOG = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/dialogsheet"


def _odd_sheet_kinds(path):
    items = hand_package([_rows(), _rows(), _rows(), _rows()], shared=_shared(), styles=_styles(),
                         names=["Work", "Missing", "Macro", "Dialog"])
    out = []
    for name, data in items:
        if name == "xl/worksheets/sheet2.xml":
            continue
        if name == "xl/_rels/workbook.xml.rels":
            data = data.replace(f'Type="{REL}/worksheet" Target="worksheets/sheet3.xml"'.encode(),
                                f'Type="{RT_MACRO}" Target="macrosheets/sheet1.xml"'.encode())
            data = data.replace(f'Type="{REL}/worksheet" Target="worksheets/sheet4.xml"'.encode(),
                                f'Type="{RT_DIALOG}" Target="dialogsheets/sheet1.xml"'.encode())
        name = {"xl/worksheets/sheet3.xml": "xl/macrosheets/sheet1.xml",
                "xl/worksheets/sheet4.xml": "xl/dialogsheets/sheet1.xml"}.get(name, name)
        out.append((name, data))
    path.write_bytes(pack(out))


CASES["hand_odd_sheet_kinds"] = _odd_sheet_kinds


def _workbook_elsewhere(path):
    # The workbook part under another name, found by its content type.
    items = hand_package([_rows()], shared=_shared(), styles=_styles())
    out = []
    for name, data in items:
        data = data.replace(b'PartName="/xl/workbook.xml"', b'PartName="/xl/book.xml"')
        data = data.replace(b'Target="xl/workbook.xml"', b'Target="xl/book.xml"')
        name = {"xl/workbook.xml": "xl/book.xml", "xl/_rels/workbook.xml.rels": "xl/_rels/book.xml.rels"}.get(name, name)
        out.append((name, data))
    path.write_bytes(pack(out))


CASES["hand_workbook_elsewhere"] = _workbook_elsewhere

_hand("hand_apply_number_format_off", lambda: hand_package(
    ['<sheetData><row r="1"><c r="A1" s="1"><v>45000</v></c><c r="B1" s="2"><v>45000</v></c>'
     '<c r="C1" s="3"><v>45000</v></c></row></sheetData>'],
    styles='<numFmts><numFmt numFmtId="170" formatCode="yyyy-mm-dd"/></numFmts><cellStyleXfs><xf numFmtId="14"/>'
           '</cellStyleXfs><cellXfs><xf numFmtId="0"/><xf numFmtId="170" applyNumberFormat="0"/>'
           '<xf numFmtId="14" xfId="0" applyNumberFormat="false"/><xf xfId="0"/></cellXfs>'))


# ---------------------------------------------------------------------------------------------
# Random packages: cells of every type code with stored texts that readers disagree on.

_V_TEXTS = [
    "1", "0", "-0", "+5", " 7 ", "1.", ".5", "1e5", "1E+2", "1e-400", "1e400", "inf", "nan", "-inf",
    "1_000", "0x10", "00012", "12345678901234567890", "9007199254740993", "2147483648", "-2147483649",
    "45000.5", "0.1", "1,5", "TRUE", "true", "", " ", "x", "#N/A", "#DIV/0!", "2024-01-02",
    "2024-01-02T03:04:05", "2024-01-02T03:04:05Z", "12:30:00", "2024-01-02T03:04:05.123", "2", "-1",
    "1e15", "123456789.123456789", "1.7976931348623157e308", "5e-324", "\t3\n", "1\u200b",
]
_T_CODES = ["n", "s", "b", "e", "str", "inlineStr", "d", None, None, None, "x", ""]
_V_BY_TYPE = {
    "n": ["1", "0", "-0", "+5", " 7 ", "1.", ".5", "1e5", "1E+2", "1e-400", "1e400", "1_000", "00012",
          "12345678901234567890", "9007199254740993", "2147483648", "-2147483649", "45000.5", "0.1",
          "١٢", "１２", "\u00a07\u3000", "٣.٥", "1e\u0663", "𝟗", "1e15", "123456789.123456789", "1.7976931348623157e308", "5e-324", "\t3\n",
          "-45000.75", "2958465.9999999", "60", "59.5", "0.999999999", "1.5E-7", "-1e-7", "61"],
    "s": ["0", "1", "2", "3", "4", "5", " 1 ", "+1", "-1", "00002", "١", "\u20032"],
    "b": ["0", "1", "2", "-1", " 1 ", "00", "٣", "\u00a01"],
    "e": ["#N/A", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#NULL!", "#SPILL!", "#CALC!", "x"],
    "str": ["text", "", " ", "1", "TRUE", "#N/A", "2024-01-02", "=1", "_x0041_", "a&amp;b"],
    "d": ["2024-01-02T03:04:05", "2024-01-02", "12:30:00", "2024-01-02T03:04:05.123", "2024-01-02T03:04:05Z",
          "1900-01-01T00:00:00", "9999-12-31T23:59:59", "2024-01-02 03:04:05", "T10:00"],
}


_FORMAT_PIECES = [
    "yyyy", "yy", "m", "mm", "mmm", "mmmm", "mmmmm", "d", "dd", "ddd", "dddd", "h", "hh", "s", "ss", "[h]",
    "[hh]", "[m]", "[mm]", "[s]", "[ss]", "AM/PM", "A/P", "am/pm", ".0", ".000", "e", "g", "gg", "b", "B2",
    "0", "0.00", "#,##0", "#", "?", "%", "E+00", "@", "General", "General ", ";", ";", '"d"', '"mm yy"', '"h"',
    "\\d", "\\y", "\\ ", "_)", "_(", "*-", "[Red]", "[Blue]", "[Color10]", "[$-409]", "[$-F800]", "[$€-2]",
    "[>100]", "[<=0]", "[DBNum1]", "-", "/", ":", " ", ",", "(", ")", "[$USD]", "N", "Y", "D", "H", "M", "S",
]


def random_format(rnd: random.Random) -> str:
    return "".join(rnd.choice(_FORMAT_PIECES) for _ in range(rnd.randint(1, 6)))


_SI_FORMS = [
    "<si><t>{}</t></si>", '<si><t xml:space="preserve">  {} </t></si>', "<si><t>  {}  </t></si>",
    "<si><r><t>{}</t></r><r><rPr><b/></rPr><t>!</t></r></si>", "<si><t>{}</t><rPh sb=\"0\" eb=\"1\"><t>ph</t></rPh>"
    '<phoneticPr fontId="1"/></si>', "<si><r><t xml:space=\"preserve\">{} </t></r>\n  <r><t>tail</t></r></si>",
    "<si><t>{}&#10;line</t></si>", "<si><t>{}_x000D__x000A_</t></si>", "<si/>", "<si><t/></si>",
    "<si><r><t>{}</t></r></si>", "<si>\n<t>{}</t>\n</si>", "<si><t>{}&amp;&lt;&gt;</t></si>",
]


def random_package(seed: int, path: Path) -> Path:
    rnd = random.Random(seed)
    strings = ["first", "", " sp ", "0012", "TRUE", "=x"]
    shared_forms = [rnd.choice(_SI_FORMS) for _ in strings]
    custom = [random_format(rnd) for _ in range(4)]
    formats = "".join(
        f'<numFmt numFmtId="{180 + i}" formatCode="{f.replace("&", "&amp;").replace(chr(34), "&quot;").replace("<", "&lt;")}"/>'
        for i, f in enumerate(custom))
    styles = ('<numFmts><numFmt numFmtId="170" formatCode="yyyy-mm-dd hh:mm:ss"/>'
              f'<numFmt numFmtId="171" formatCode="[h]:mm"/><numFmt numFmtId="172" formatCode="0.00"/>{formats}'
              '</numFmts><cellXfs><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="170"/><xf numFmtId="171"/>'
              '<xf numFmtId="172"/><xf numFmtId="21"/><xf numFmtId="46"/><xf numFmtId="49"/>'
              f'<xf numFmtId="{rnd.randrange(60)}"/><xf numFmtId="180"/><xf numFmtId="181"/><xf numFmtId="182"/>'
              '<xf numFmtId="183"/></cellXfs>')
    rows = []
    row_no = 0
    for _ in range(rnd.randint(1, 12)):
        row_no += rnd.randint(1, 3)
        rattr = "" if rnd.random() < 0.15 else f' r="{row_no}"'
        cells = []
        col = 0
        for _ in range(rnd.randint(0, 8)):
            col += rnd.randint(1, 2)
            attrs = ""
            if rnd.random() < 0.85 and rattr:
                attrs += f' r="{openpyxl.utils.get_column_letter(col)}{row_no}"'
            t = rnd.choice(_T_CODES)
            if t is not None:
                attrs += f' t="{t}"'
            if rnd.random() < 0.6:
                attrs += f' s="{rnd.randrange(13)}"'
            inner = ""
            if rnd.random() < 0.2:
                inner += rnd.choice(["<f>1+1</f>", '<f t="array" ref="Z1">SUM(1)</f>', "<f/>", "<f>A1&amp;\"x\"</f>"])
            if t == "inlineStr" and rnd.random() < 0.7:
                inner += rnd.choice(["<is><t>in</t></is>", "<is/>", "<is><r><t>a</t></r><r><t>b</t></r></is>",
                                     '<is><t xml:space="preserve"> 1 </t></is>'])
            elif rnd.random() < 0.85:
                pool = _V_TEXTS if rnd.random() < 0.05 else _V_BY_TYPE.get(t, _V_BY_TYPE["n"])
                v = rnd.choice(pool)
                inner += f"<v>{v}</v>" if v or rnd.random() < 0.5 else "<v/>"
            cells.append(f"<c{attrs}>{inner}</c>" if inner else f"<c{attrs}/>")
        rows.append(f"<row{rattr}>{''.join(cells)}</row>")
    body = f"<sheetData>{''.join(rows)}</sheetData>"

    def ref(r, c, absolute=False):
        letters = openpyxl.utils.get_column_letter(c)
        text = f"${letters}${r}" if absolute else f"{letters}{r}"
        return text.lower() if rnd.random() < 0.1 else text

    if rnd.random() < 0.5:
        merges, taken = [], set()
        for _ in range(rnd.randint(1, 4)):
            r, c = rnd.randint(1, 12), rnd.randint(1, 8)
            r2, c2 = r + rnd.randint(0, 3), c + rnd.randint(0, 2)
            area = {(y, x) for y in range(r, r2 + 1) for x in range(c, c2 + 1)}
            if area & taken:
                continue  # merged ranges of a valid sheet do not overlap
            taken |= area
            merges.append(f'<mergeCell ref="{ref(r, c, rnd.random() < 0.2)}:{ref(r2, c2)}"/>'
                          if (r2, c2) != (r, c) or rnd.random() < 0.5 else f'<mergeCell ref="{ref(r, c)}"/>')
        body += f"<mergeCells>{''.join(merges)}</mergeCells>"
    rels = []
    if rnd.random() < 0.5:
        links = []
        for _ in range(rnd.randint(1, 4)):
            r, c = rnd.randint(1, 14), rnd.randint(1, 9)
            where = ref(r, c, rnd.random() < 0.2)
            if rnd.random() < 0.3:
                where += ":" + ref(r + rnd.randint(0, 2), c + rnd.randint(0, 2))
            kind = rnd.randrange(3)
            if kind == 0:
                links.append(f'<hyperlink ref="{where}" r:id="rId{len(rels) + 1}"/>')
                rels.append(f'<Relationship Id="rId{len(rels) + 1}" Type="{REL}/hyperlink" '
                            f'Target="https://example.com/{len(rels)}" TargetMode="External"/>')
            elif kind == 1:
                links.append(f'<hyperlink ref="{where}" location="S1!A{r}" display="d"/>')
            else:
                links.append(f'<hyperlink ref="{where}" location=""/>')
        body += f"<hyperlinks>{''.join(links)}</hyperlinks>"
    extra = [("xl/worksheets/_rels/sheet1.xml.rels",
              f'<Relationships xmlns="{PKG_REL}">{"".join(rels)}</Relationships>')] if rels else []
    shared = "".join(form.format(s) for form, s in zip(shared_forms, strings))
    date1904 = '<workbookPr date1904="1"/>' if rnd.random() < 0.2 else ""
    path.write_bytes(pack(hand_package([body], shared=shared, styles=styles, book_extra=date1904, extra=extra)))
    return path


# ---------------------------------------------------------------------------------------------
# DataFrame libraries and tabrix's own writer.


def _frame():
    import pandas as pd

    return pd.DataFrame({
        "name": ["a", "b & c", None, "ü 😀"],
        "n": [1, -2, 3, 2**40],
        "x": [1.5, float("nan"), -0.0, 1e-9],
        "flag": [True, False, True, None],
        "when": pd.to_datetime(["2024-01-02 03:04:05", None, "1999-12-31 00:00:00", "2030-06-30 23:59:59.5"], format="ISO8601"),
        "day": [datetime.date(2020, 1, 1), datetime.date(2021, 2, 3), None, datetime.date(1970, 1, 1)],
    })


def _pandas(engine):
    def build(path):
        import pandas as pd

        df = _frame()
        wide = pd.DataFrame(
            [[1, 2, 3, 4], [5, 6, 7, 8]],
            columns=pd.MultiIndex.from_tuples([("A", "x"), ("A", "y"), ("B", "x"), ("B", "y")]),
            index=pd.MultiIndex.from_tuples([("r", 1), ("r", 2)]))
        with pd.ExcelWriter(path, engine=engine) as w:
            df.to_excel(w, sheet_name="Frame", index=False)
            df.to_excel(w, sheet_name="Indexed", startrow=2, startcol=1, na_rep="NA")
            wide.to_excel(w, sheet_name="Merged")  # merged header and index cells
            wide.to_excel(w, sheet_name="Unmerged", merge_cells=False)

    build.__name__ = f"pandas_{engine}"
    CASES[build.__name__] = build


_pandas("openpyxl")
_pandas("xlsxwriter")


@case
def polars_frame(path):
    import polars as pl

    df = pl.from_pandas(_frame().drop(columns=["day"]))
    with xlsxwriter.Workbook(str(path)) as wb:
        df.write_excel(wb, worksheet="Table", autofit=True, table_style="Table Style Light 9")
        df.write_excel(wb, worksheet="Plain", include_header=False, position="C3", column_totals=True)


@case
def tabrix_written(path):
    import tabrix
    from tabrix import xlsx

    book = tabrix.Book()
    sheet = book.add_sheet("Report")
    sheet.add_merge_cells(1, 1, 1, 3)
    sheet.cell(1, 1, "Title")
    sheet.cell(2, 1, "1250")
    sheet.cell(2, 2, "980.5")
    sheet.cell(2, 3, "2026-03-05 14:30:00")
    sheet.cell(3, 1, "TRUE")
    sheet.cell(3, 2, "_x0041_ \x01 text\r\n")
    sheet.cell(4, 2, "2230.5").formula = "SUM(B2:B3)"
    sheet.add_comment(4, 2, "Checked", "Finance")
    book.add_sheet("Empty")
    xlsx.write(book, str(path))
