"""The styles part of written .xlsx files: XlsxWriter's format properties, each read back by
openpyxl from a file whose styles come from tabrix, and the same file rendered by XlsxWriter
as a second opinion; bad properties and values are errors that name them."""

import io
import zipfile

import openpyxl
import pytest
import xlsxwriter

import tabrix
from tabrix import xlsx
from tabrix._xlsx_styles import build_style_sheet, build_styles
from xlsx_reference import cell_style

_CONTENT_TYPES = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
    '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
    '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
    "</Types>"
)
_RELS = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>'
    "</Relationships>"
)
_WORKBOOK = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
    'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
    '<sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>'
)
_WORKBOOK_RELS = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>'
    '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>'
    "</Relationships>"
)


def styled_cells(styles_xml, indexes):
    """openpyxl's reading of a one-sheet file whose cells A1, A2, ... hold 1.5 with the cell
    formats `indexes`, under the styles part `styles_xml`."""
    rows = "".join(
        f'<row r="{n}"><c r="A{n}" s="{index}"><v>1.5</v></c></row>'
        for n, index in enumerate(indexes, 1)
    )
    sheet = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
        f"<sheetData>{rows}</sheetData></worksheet>"
    )
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, text in [
            ("[Content_Types].xml", _CONTENT_TYPES),
            ("_rels/.rels", _RELS),
            ("xl/workbook.xml", _WORKBOOK),
            ("xl/_rels/workbook.xml.rels", _WORKBOOK_RELS),
            ("xl/worksheets/sheet1.xml", sheet),
            ("xl/styles.xml", styles_xml),
        ]:
            z.writestr(name, text)
    ws = openpyxl.load_workbook(io.BytesIO(out.getvalue())).active
    return [ws.cell(n, 1) for n in range(1, len(indexes) + 1)]


def read_styles(styles):
    """openpyxl's reading of one cell per style id, in the mapping's order."""
    xml, ids = build_styles(styles)
    return dict(zip(styles, styled_cells(xml, [ids[s] for s in styles])))


def xlsxwriter_reading(styles):
    """The same cells rendered by XlsxWriter, as openpyxl reads them."""
    out = io.BytesIO()
    workbook = xlsxwriter.Workbook(out, {"in_memory": True})
    worksheet = workbook.add_worksheet("S")
    for n, properties in enumerate(styles.values()):
        worksheet.write_number(n, 0, 1.5, workbook.add_format(dict(properties)))
    workbook.close()
    ws = openpyxl.load_workbook(io.BytesIO(out.getvalue())).active
    return {style_id: ws.cell(n, 1) for n, style_id in enumerate(styles, 1)}


def read(cell, path):
    value = cell
    for name in path.split("."):
        value = getattr(value, name)
    return value


# (properties, {attribute path of the openpyxl cell: expected value})
CASES = [
    ({"bold": True}, {"font.b": True, "font.i": False}),
    ({"bold": 1, "italic": 1}, {"font.b": True, "font.i": True}),
    ({"italic": True}, {"font.i": True}),
    ({"underline": 1}, {"font.u": "single"}),
    ({"underline": True}, {"font.u": "single"}),
    ({"underline": 2}, {"font.u": "double"}),
    ({"underline": 33}, {"font.u": "singleAccounting"}),
    ({"underline": 34}, {"font.u": "doubleAccounting"}),
    ({"font_strikeout": True}, {"font.strike": True}),
    ({"font_script": 1}, {"font.vertAlign": "superscript"}),
    ({"font_script": 2}, {"font.vertAlign": "subscript"}),
    ({"font_name": "Arial"}, {"font.name": "Arial", "font.scheme": None}),
    ({"font": "Courier New"}, {"font.name": "Courier New"}),
    ({"font_name": "Calibri"}, {"font.name": "Calibri", "font.scheme": "minor"}),
    ({"font_name": 'A & "B" <C>'}, {"font.name": 'A & "B" <C>'}),
    ({"font_size": 14}, {"font.sz": 14}),
    ({"size": 10.5}, {"font.sz": 10.5}),
    ({"font_color": "red"}, {"font.color.rgb": "FFFF0000"}),
    ({"font_color": "#1F4E79"}, {"font.color.rgb": "FF1F4E79"}),
    ({"color": "Navy"}, {"font.color.rgb": "FF000080"}),
    ({"font_color": "1f4e79"}, {"font.color.rgb": "FF1F4E79"}),
    ({"font_color": "automatic"}, {"font.color": None}),
    ({"bg_color": "yellow"}, {"fill.patternType": "solid", "fill.fgColor.rgb": "FFFFFF00"}),
    ({"fg_color": "#00FF00"}, {"fill.patternType": "solid", "fill.fgColor.rgb": "FF00FF00"}),
    (
        {"pattern": 1, "bg_color": "red", "fg_color": "blue"},
        {"fill.fgColor.rgb": "FFFF0000", "fill.bgColor.rgb": "FF0000FF"},
    ),
    (
        {"pattern": 5, "bg_color": "red", "fg_color": "blue"},
        {"fill.patternType": "darkHorizontal", "fill.fgColor.rgb": "FF0000FF",
         "fill.bgColor.rgb": "FFFF0000"},
    ),
    ({"pattern": 17}, {"fill.patternType": "gray125"}),
    ({"pattern": 18, "fg_color": "gray"}, {"fill.patternType": "gray0625"}),
    (
        {"border": 1},
        {"border.left.style": "thin", "border.right.style": "thin", "border.top.style": "thin",
         "border.bottom.style": "thin", "border.diagonal.style": None},
    ),
    ({"border": 13}, {"border.top.style": "slantDashDot"}),
    ({"border": 2, "left": 0}, {"border.left.style": None, "border.right.style": "medium"}),
    ({"left": 0, "border": 2}, {"border.left.style": "medium"}),
    ({"left": 5, "left_color": "red"}, {"border.left.style": "thick",
                                        "border.left.color.rgb": "FFFF0000"}),
    ({"right": 6}, {"border.right.style": "double", "border.left.style": None}),
    ({"top": 7, "top_color": "#123456"}, {"border.top.style": "hair",
                                          "border.top.color.rgb": "FF123456"}),
    ({"bottom": 3, "bottom_color": "green"}, {"border.bottom.style": "dashed",
                                              "border.bottom.color.rgb": "FF008000"}),
    (
        {"border": 4, "border_color": "orange", "left_color": "black"},
        {"border.right.color.rgb": "FFFF6600", "border.left.color.rgb": "FF000000",
         "border.bottom.style": "dotted"},
    ),
    ({"border": 1}, {"border.left.color.auto": True}),
    (
        {"diag_type": 3, "diag_border": 2, "diag_color": "red"},
        {"border.diagonalUp": True, "border.diagonalDown": True,
         "border.diagonal.style": "medium", "border.diagonal.color.rgb": "FFFF0000"},
    ),
    ({"diag_type": 1}, {"border.diagonalUp": True, "border.diagonal.style": "thin"}),
    ({"align": "left"}, {"alignment.horizontal": "left"}),
    ({"align": "center"}, {"alignment.horizontal": "center"}),
    ({"align": "centre"}, {"alignment.horizontal": "center"}),
    ({"align": "RIGHT"}, {"alignment.horizontal": "right"}),
    ({"align": "fill"}, {"alignment.horizontal": "fill"}),
    ({"align": "justify"}, {"alignment.horizontal": "justify"}),
    ({"align": "center_across"}, {"alignment.horizontal": "centerContinuous"}),
    ({"center_across": True}, {"alignment.horizontal": "centerContinuous"}),
    ({"align": "distributed"}, {"alignment.horizontal": "distributed",
                                "alignment.justifyLastLine": None}),
    ({"align": "justify_distributed"}, {"alignment.horizontal": "distributed",
                                        "alignment.justifyLastLine": True}),
    ({"align": "top"}, {"alignment.vertical": "top", "alignment.horizontal": None}),
    ({"valign": "top"}, {"alignment.vertical": "top"}),
    ({"valign": "vcenter"}, {"alignment.vertical": "center"}),
    ({"valign": "vjustify"}, {"alignment.vertical": "justify"}),
    ({"valign": "vdistributed"}, {"alignment.vertical": "distributed"}),
    ({"valign": "bottom"}, {"alignment.vertical": None}),
    ({"align": "center", "valign": "vcenter"}, {"alignment.horizontal": "center",
                                               "alignment.vertical": "center"}),
    ({"text_wrap": True}, {"alignment.wrapText": True}),
    ({"shrink": True}, {"alignment.shrinkToFit": True}),
    ({"shrink": True, "text_wrap": True}, {"alignment.shrinkToFit": None}),
    ({"indent": 2}, {"alignment.indent": 2, "alignment.horizontal": "left"}),
    ({"indent": 1, "align": "right"}, {"alignment.indent": 1, "alignment.horizontal": "right"}),
    ({"rotation": 45}, {"alignment.textRotation": 45}),
    ({"rotation": -45}, {"alignment.textRotation": 135}),
    ({"rotation": 270}, {"alignment.textRotation": 255}),
    ({"reading_order": 2}, {"alignment.readingOrder": 2}),
    ({"num_format": "0.00"}, {"number_format": "0.00"}),
    ({"num_format": '#,##0.00 "€";[Red]-#,##0.00 "€"'},
     {"number_format": '#,##0.00 "€";[Red]-#,##0.00 "€"'}),
    ({"num_format": "yyyy-mm-dd hh:mm:ss"}, {"number_format": "yyyy-mm-dd hh:mm:ss"}),
    ({"num_format": "General"}, {"number_format": "General"}),
    ({"num_format": "0"}, {"number_format": "0"}),
    ({"num_format": 3}, {"number_format": "#,##0"}),
    ({"num_format": 10}, {"number_format": "0.00%"}),
    ({"num_format": 49}, {"number_format": "@"}),
    ({"font_outline": True, "font_shadow": 1}, {"font.outline": True, "font.shadow": True}),
    ({"quote_prefix": True}, {"quotePrefix": True}),
    ({"locked": False}, {"protection.locked": False}),
    ({"hidden": True}, {"protection.hidden": True}),
    ({}, {"font.b": False, "number_format": "General", "fill.patternType": None}),
]
CASE_STYLES = {f"s{n}": properties for n, (properties, _) in enumerate(CASES)}


@pytest.fixture(scope="module")
def case_cells():
    return read_styles(CASE_STYLES)


@pytest.mark.parametrize("n", range(len(CASES)), ids=[str(c[0]) for c in CASES])
def test_property_reads_back(case_cells, n):
    properties, expected = CASES[n]
    cell = case_cells[f"s{n}"]
    assert {path: read(cell, path) for path in expected} == expected
    # XlsxWriter renders the same properties to what openpyxl reads as the same style. One
    # workbook per style: XlsxWriter shares one format between "distributed" and
    # "justify_distributed", losing the latter's justified last line.
    assert cell_style(cell) == cell_style(xlsxwriter_reading({"x": properties})["x"])


def test_the_writer_renders_every_case(case_cells):
    book = tabrix.Book()
    sheet = book.add_sheet("S")
    for n, style_id in enumerate(CASE_STYLES, 1):
        cell = sheet.cell(n, 1, "1.5")
        cell.style = style_id
    out = io.BytesIO()
    xlsx.write(book, out, styles=CASE_STYLES)
    ws = openpyxl.load_workbook(io.BytesIO(out.getvalue())).active
    for n, style_id in enumerate(CASE_STYLES, 1):
        assert cell_style(ws.cell(n, 1)) == cell_style(case_cells[style_id]), CASES[n - 1][0]


def test_every_property_of_one_style_together():
    style = {
        "bold": True, "italic": True, "underline": 2, "font_name": "Arial", "font_size": 9,
        "font_color": "#336699", "pattern": 1, "bg_color": "silver", "border": 1,
        "bottom": 6, "bottom_color": "red", "align": "center", "valign": "top",
        "text_wrap": True, "rotation": 30, "num_format": "0.0%",
    }
    ours = read_styles({"x": style})["x"]
    assert cell_style(ours) == cell_style(xlsxwriter_reading({"x": style})["x"])
    assert (ours.font.b, ours.font.u, ours.fill.fgColor.rgb, ours.border.bottom.style,
            ours.alignment.horizontal, ours.number_format) == (
        True, "double", "FFC0C0C0", "double", "center", "0.0%")


def test_formats_are_shared_and_numbered_from_the_default():
    xml, ids = build_styles({
        "plain": {},
        "bold": {"bold": True},
        "also bold": {"bold": 1},
        "money": {"num_format": "0.00"},
        "money2": {"num_format": "#,##0.00"},
        "money again": {"num_format": "0.00"},
    })
    assert ids["plain"] == 0
    assert ids["bold"] == ids["also bold"] != 0
    assert ids["money"] == ids["money again"]
    assert len({ids["bold"], ids["money"], ids["money2"]}) == 3
    assert xml.count("<numFmt ") == 2
    assert '<numFmt numFmtId="164" formatCode="0.00"/>' in xml
    assert '<numFmt numFmtId="165" formatCode="#,##0.00"/>' in xml


def test_date_formats_join_each_style():
    sheet = build_style_sheet(
        {"bold": {"bold": True}, "own": {"num_format": "0.000"}, "plain": {}}, "dd/mm/yyyy"
    )
    cells = dict(zip(
        ["none", "bold", "own", "plain"],
        styled_cells(sheet.xml, [sheet.date_ids[k] for k in (None, "bold", "own", "plain")]),
    ))
    assert [(c.number_format, bool(c.font.b)) for c in cells.values()] == [
        ("dd/mm/yyyy", False), ("dd/mm/yyyy", True), ("0.000", False), ("dd/mm/yyyy", False),
    ]
    assert sheet.date_ids["own"] == sheet.ids["own"]
    assert sheet.date_ids["plain"] == sheet.date_ids[None]
    assert sheet.date_ids["bold"] != sheet.ids["bold"]


BAD = [
    ({"bolt": True}, "'bolt' is not supported"),
    ({"font_family": 2}, "'font_family' is not supported"),
    ({"bold": "yes"}, "'bold': 'yes'"),
    ({"bold": 2}, "'bold': 2"),
    ({"underline": 3}, "'underline': 3"),
    ({"font_size": 0}, "'font_size': 0"),
    ({"font_size": 410}, "'font_size': 410"),
    ({"font_size": float("nan")}, "'font_size': nan"),
    ({"font_size": "12"}, "'font_size': '12'"),
    ({"font_name": ""}, "'font_name': ''"),
    ({"font_name": "x" * 32}, "'font_name'"),
    ({"font_name": "a\x01b"}, "'font_name'"),
    ({"font_color": "reddish"}, "'font_color': 'reddish'"),
    ({"font_color": "#F00"}, "'font_color': '#F00'"),
    ({"bg_color": 0xFF0000}, "'bg_color': 16711680"),
    ({"pattern": 19}, "'pattern': 19"),
    ({"border": 14}, "'border': 14"),
    ({"left": -1}, "'left': -1"),
    ({"bottom_color": "#12345G"}, "'bottom_color'"),
    ({"border_color": None}, "'border_color': None"),
    ({"diag_type": 4}, "'diag_type': 4"),
    ({"align": "middle"}, "'align': 'middle'"),
    ({"valign": "center"}, "'valign': 'center'"),
    ({"valign": "left"}, "'valign': 'left'"),
    ({"indent": 251}, "'indent': 251"),
    ({"indent": 1.5}, "'indent': 1.5"),
    ({"rotation": 91}, "'rotation': 91"),
    ({"rotation": 45.0}, "'rotation': 45.0"),
    ({"num_format": 50}, "'num_format': 50"),
    ({"num_format": True}, "'num_format': True"),
    ({"num_format": ""}, "'num_format': ''"),
    ({"num_format": "0" * 256}, "'num_format'"),
    ({"num_format": 1.5}, "'num_format': 1.5"),
    ({"text_wrap": None}, "'text_wrap': None"),
]


@pytest.mark.parametrize("properties, message", BAD, ids=[str(b[0])[:40] for b in BAD])
def test_bad_properties_are_named(properties, message):
    with pytest.raises(ValueError) as info:
        build_styles({"good": {"bold": True}, "report": properties})
    assert "style 'report'" in str(info.value)
    assert message in str(info.value)


@pytest.mark.parametrize(
    "styles, message",
    [({"s": ["bold"]}, "style 's'"), ({1: {"bold": True}}, "style id 1")],
)
def test_bad_style_entries(styles, message):
    with pytest.raises(ValueError, match=message):
        build_styles(styles)


@pytest.mark.parametrize("date_format", ["", 50, "\x00", ["dd"]])
def test_bad_date_format(date_format):
    with pytest.raises(ValueError, match="date_format"):
        build_style_sheet({}, date_format)


@pytest.mark.parametrize(
    "properties, message",
    [({"border": 99}, "'border': 99"), ({"bolt": 1}, "'bolt'"), ({"font_color": "#12"}, "'#12'")],
)
def test_the_writer_refuses_a_bad_style_and_writes_nothing(tmp_path, properties, message):
    book = tabrix.Book()
    book.add_sheet("S").cell(1, 1, "a").style = "used"
    path = tmp_path / "out.xlsx"
    # Every style of the mapping is checked, used by a cell or not.
    with pytest.raises(ValueError, match=message):
        xlsx.write(book, path, styles={"used": {"bold": True}, "unused": properties})
    assert not path.exists()
