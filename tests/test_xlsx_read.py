"""tabrix.xlsx.read: the same sheets and cells as the openpyxl route for files of several
producers (openpyxl, XlsxWriter, hand-written packages, LibreOffice), and clean errors in
bounded time for damaged and hostile files."""

from __future__ import annotations

import datetime
import io
import shutil
import struct
import subprocess
import sys
import zipfile
import zlib

import openpyxl
import openpyxl.chart
import pytest
import xlsxwriter

import tabrix.readable
from tabrix import sources
from tabrix.xlsx import read
from xlsx_corpus import dump, reference

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def assert_same(path):
    got = dump(read(path))
    want = dump(reference(path))
    assert [s[:3] for s in got] == [s[:3] for s in want]
    for g, w in zip(got, want):
        assert g[3] == w[3], g[0]
    return got


# ---------------------------------------------------------------------------------------------
# Producers: openpyxl and XlsxWriter.


def test_openpyxl_made(tmp_path):
    from openpyxl.cell.rich_text import CellRichText, TextBlock
    from openpyxl.cell.text import InlineFont

    path = tmp_path / "o.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["text", 42, 1.5, True, datetime.datetime(2024, 3, 5, 7, 8, 9), None, "0012"])
    ws.append(["=SUM(B1:C1)", 10**20, -2**40, 3.0, datetime.date(2020, 1, 1), datetime.time(12, 30)])
    ws.append([1e-7, 123456789012345678.0, "#N/A", datetime.datetime(2024, 1, 1, 0, 0, 0, 250000)])
    ws["A4"] = CellRichText(["plain ", TextBlock(InlineFont(b=True), "bold")])
    ws["B4"] = datetime.timedelta(hours=30, minutes=5)
    ws["B4"].number_format = "[h]:mm:ss"
    ws["C4"] = 45000.75
    ws["C4"].number_format = "yyyy-mm-dd hh:mm"
    ws["D4"] = 0.5
    ws["D4"].number_format = '"at "0.00'
    ws.merge_cells("A6:C7")
    ws["A6"] = "merged"
    hidden = wb.create_sheet("Hidden")
    hidden.sheet_state = "hidden"
    hidden["B2"] = "x & y < z"
    wb.create_sheet("data")  # a name that differs only in case
    very = wb.create_sheet("Very")
    very.sheet_state = "veryHidden"
    very["A1"] = "=Hidden!B2"
    chart = openpyxl.chart.BarChart()
    chart.add_data(openpyxl.chart.Reference(ws, min_col=2, min_row=1, max_row=2))
    wb.create_chartsheet("Chart").add_chart(chart)
    wb.save(path)
    got = assert_same(path)
    assert [s[0] for s in got] == ["Data", "Hidden", "data1", "Very"]


def test_openpyxl_1904_dates(tmp_path):
    path = tmp_path / "mac.xlsx"
    wb = openpyxl.Workbook()
    wb.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904
    ws = wb.active
    ws["A1"] = datetime.datetime(2024, 2, 29, 23, 59, 59)
    ws["A2"] = datetime.date(1904, 1, 2)
    wb.save(path)
    got = assert_same(path)
    assert got[0][3][0][2] == "2024-02-29 23:59:59"


def test_xlsxwriter_made(tmp_path):
    path = tmp_path / "x.xlsx"
    wb = xlsxwriter.Workbook(str(path), {"date_1904": False})
    ws = wb.add_worksheet("Sheet")
    date = wb.add_format({"num_format": "dd/mm/yyyy"})
    clock = wb.add_format({"num_format": "hh:mm:ss"})
    bold = wb.add_format({"bold": True})
    ws.write("A1", "text")
    ws.write("B1", 12345)
    ws.write("C1", 3.25)
    ws.write_datetime("D1", datetime.datetime(2021, 5, 6, 7, 8, 9), date)
    ws.write_datetime("E1", datetime.time(6, 30), clock)
    ws.write_formula("A2", "=B1*2", None, 24690)
    ws.write_formula("B2", '="a"&"b"', None, "ab")
    ws.write_formula("C2", "=1/0", None, "#DIV/0!")
    ws.write_formula("D2", "=TRUE()", None, True)
    ws.write_array_formula("E2:E2", "{=SUM(B1:C1)}", None, 12348.25)
    ws.write_boolean("A3", False)
    ws.write_rich_string("B3", "plain ", bold, "bold", " tail")
    ws.write_url("C3", "https://example.com", string="link")
    ws.merge_range("A5:C6", "merged")
    ws.write_string("D5", "  spaced  ")
    ws.write("E5", 1e20)
    ws.write("F5", -0.0)
    ws.write_string("G5", "line\nbreak\ttab")
    ws.write_blank("H5", None, bold)
    wb.add_worksheet("Second").hide()
    chart = wb.add_chart({"type": "column"})
    chart.add_series({"values": "=Sheet!$B$1:$C$1"})
    wb.add_chartsheet("Chart").set_chart(chart)
    wb.close()
    assert_same(path)


# ---------------------------------------------------------------------------------------------
# Hand-written packages: what other producers put in their XML.

CT_SHEET = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"
CT_BOOK = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"
CT_SST = "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"
CT_STYLES = "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"
RT_SHEET = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet"

STYLES = f"""<?xml version="1.0" encoding="UTF-8"?>
<styleSheet xmlns="{MAIN}">
<numFmts count="4"><numFmt numFmtId="164" formatCode="yyyy\\-mm\\-dd hh:mm"/>
<numFmt numFmtId="165" formatCode="&quot;Date: &quot;0"/><numFmt numFmtId="166" formatCode="[Red]0.00"/>
<numFmt numFmtId="167" formatCode="[h]:mm:ss"/></numFmts>
<cellXfs count="8"><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/><xf numFmtId="165"/>
<xf numFmtId="166"/><xf numFmtId="21"/><xf numFmtId="167"/><xf numFmtId="22"/></cellXfs>
</styleSheet>"""


def package(path, sheets, shared=None, styles=STYLES, date1904=False, workbook_ns="", names=None):
    """An .xlsx file from sheet XML bodies (the text inside <worksheet>, or whole documents)."""
    names = names or [f"S{i + 1}" for i in range(len(sheets))]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        overrides = "".join(
            f'<Override PartName="/xl/worksheets/sheet{i + 1}.xml" ContentType="{CT_SHEET}"/>'
            for i in range(len(sheets))
        )
        if shared is not None:
            overrides += f'<Override PartName="/xl/sharedStrings.xml" ContentType="{CT_SST}"/>'
        z.writestr(
            "[Content_Types].xml",
            '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
            'content-types"><Default Extension="xml" ContentType="application/xml"/>'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.'
            f'relationships+xml"/><Override PartName="/xl/workbook.xml" ContentType="{CT_BOOK}"/>'
            f'<Override PartName="/xl/styles.xml" ContentType="{CT_STYLES}"/>{overrides}</Types>',
        )
        z.writestr(
            "_rels/.rels",
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
            'relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>',
        )
        entries = "".join(
            f'<sheet name="{n}" sheetId="{i + 1}" r:id="rId{i + 1}"/>' for i, n in enumerate(names)
        )
        pr = '<workbookPr date1904="1"/>' if date1904 else ""
        z.writestr(
            "xl/workbook.xml",
            f'<workbook xmlns="{MAIN}" xmlns:r="{REL}" {workbook_ns}>{pr}<sheets>{entries}</sheets>'
            "</workbook>",
        )
        rels = "".join(
            f'<Relationship Id="rId{i + 1}" Type="{RT_SHEET}" Target="worksheets/sheet{i + 1}.xml"/>'
            for i in range(len(sheets))
        )
        z.writestr(
            "xl/_rels/workbook.xml.rels",
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            f"{rels}</Relationships>",
        )
        if styles is not None:
            z.writestr("xl/styles.xml", styles)
        if shared is not None:
            z.writestr(
                "xl/sharedStrings.xml",
                f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><sst xmlns="{MAIN}">'
                f"{shared}</sst>",
            )
        for i, body in enumerate(sheets):
            doc = body if body.lstrip().startswith("<?xml") or "<worksheet" in body or ":worksheet" in body else (
                f'<worksheet xmlns="{MAIN}" xmlns:r="{REL}">{body}</worksheet>'
            )
            z.writestr(f"xl/worksheets/sheet{i + 1}.xml", doc)
    return path


SHARED = (
    "<si><t>plain</t></si>"
    '<si><r><rPr><b/></rPr><t>bold</t></r><r><t xml:space="preserve"> and more</t></r></si>'
    "<si><t>base</t><rPh sb='0' eb='1'><t>phonetic</t></rPh></si>"
    "<si><t>a_x005F_x000D_b</t></si>"
    "<si><t/></si>"
    "<si><t>  spaced &amp; &lt;escaped&gt; &#169;\r\nline</t></si>"
    "<si><r><t>run only</t></r><t>then plain</t></si>"
)

HAND_SHEETS = {
    "prefixes": f"""<?xml version="1.0" encoding="UTF-8"?>
<x:worksheet xmlns:x="{MAIN}" xmlns:r="{REL}"><x:dimension ref="A1:C2"/><x:sheetData>
<x:row r="1"><x:c r="A1" t="s"><x:v>0</x:v></x:c><x:c r="B1"><x:v>42</x:v></x:c>
<x:c r="C1" t="inlineStr"><x:is><x:t>inline</x:t></x:is></x:c></x:row>
<x:row r="2"><x:c r="A2" t="b"><x:v>1</x:v></x:c><x:c r="B2" t="e"><x:v>#REF!</x:v></x:c></x:row>
</x:sheetData></x:worksheet>""",
    "entities_and_cdata": """<sheetData><row r="1">
<c r="A1" t="inlineStr"><is><t>a &amp; b &lt;c&gt; &#169; &#x1F600; &quot;q&quot; &apos;</t></is></c>
<c r="B1" t="inlineStr"><is><t><![CDATA[<raw> & text]]></t></is></c>
<c r="C1" t="str"><v>tab&#9;cr&#13;lf&#10;end</v></c>
<c r="D1" t="inlineStr"><is><t>line1\r\nline2\rline3</t></is></c>
<c r="E1" t="s"><v>5</v></c><c r="F1" t="s"><v>3</v></c></row></sheetData>""",
    "inline_strings": """<sheetData><row r="1">
<c r="A1" t="inlineStr"><is><t xml:space="preserve">  padded  </t></is></c>
<c r="B1" t="inlineStr"><is> <t>spaced children</t> </is></c><c r="C1" t="inlineStr"><is><t></t></is></c>
<c r="D1" t="inlineStr"><is><t xml:lang="en">other attribute</t></is></c>
<c r="E1"><is><t>not an inline string cell</t></is></c><c r="F1" t="inlineStr"><is><t>a</t><t>b</t></is></c>
<c r="G1" t="inlineStr"><is><t>a text longer than fifteen bytes</t></is></c><c r="H1" t="inlineStr"><is/></c>
<c r="I1" t="inlineStr"><is><t>line
end</t></is></c><c r="J1" t="inlineStr"><v>7</v></c></row></sheetData>""",
    "attributes_and_space": """<sheetData>
  <row  spans = "1:4"   r = "3" >
    <c t="n"  s='0'   r="B3" >
      <v> 42 </v>
    </c>
    <c s="0" r="C3" t="s"><v>1</v></c>
    <!-- a comment --><?pi data?>
    <c r="D3" t="s"  ><v>2</v></c>
    <c r="E3" t="inlineStr"><is><r><rPr><b/></rPr><t>rich</t></r><r><t> text</t></r></is></c>
  </row>
</sheetData>""",
    "no_references": """<sheetData><row><c><v>1</v></c><c t="s"><v>0</v></c><c><v>2.5</v></c></row>
<row><c><v>3</v></c></row><row r="7"><c><v>4</v></c><c r="D7"><v>5</v></c><c><v>6</v></c></row>
<row><c t="inlineStr"/><c t="n"/><c><v></v></c><c><v>7</v></c></row></sheetData>""",
    "shared_formulas": """<sheetData>
<row r="1"><c r="A1"><v>1</v></c><c r="B1"><f t="shared" ref="B1:B4" si="0">A1*2+$A$1+SUM(A$1:A1)</f><v>3</v></c>
<c r="C1"><f t="shared" ref="C1:E1" si="1">A1  +  Sheet2!B1 + 'My Sheet'!C$2 - #REF!</f><v>0</v></c>
<c r="D1"><f t="shared" si="1"/><v>0</v></c><c r="E1"><f t="shared" si="1"/></c></row>
<row r="2"><c r="A2"><v>2</v></c><c r="B2"><f t="shared" si="0"/><v>7</v></c></row>
<row r="3"><c r="A3"><v>3</v></c><c r="B3"><f t="shared" si="0"/><v>12</v></c>
<c r="C3" t="str"><f t="shared" ref="C3:C4" si="2">IF(A3&gt;1,"a, b",FALSE)&amp;TEXT(B$3:B3,"0")</f><v>a, b</v></c></row>
<row r="4"><c r="A4"><v>4</v></c><c r="B4"><f t="shared" si="0"/><v>18</v></c><c r="C4" t="str"><f t="shared" si="2"/><v>x</v></c>
<c r="D4"><f t="array" ref="D4">SUM(A1:A4*2)</f><v>20</v></c>
<c r="E4" t="str"><f>"x"&amp;A1</f><v>x1</v></c><c r="F4" t="b"><f>A1=1</f><v>1</v></c>
<c r="G4" t="e"><f>1/0</f><v>#DIV/0!</v></c><c r="H4"><f>A1</f></c>
<c r="I4"><f t="dataTable" ref="I4:I5" dt2D="0" dtr="1" r1="A1"/><v>1</v></c></row>
</sheetData>""",
    "dates_by_style": """<sheetData><row r="1">
<c r="A1" s="1"><v>45000</v></c><c r="B1" s="2"><v>45000.5</v></c><c r="C1" s="3"><v>45000</v></c>
<c r="D1" s="4"><v>45000</v></c><c r="E1" s="5"><v>0.75</v></c><c r="F1" s="6"><v>1.25</v></c>
<c r="G1" s="7"><v>59.999988</v></c><c r="H1" s="1"><v>1e9</v></c><c r="I1" s="2"><v>45000.1234567</v></c>
<c r="J1" s="1"><v>0</v></c><c r="K1" s="1"><v>60</v></c><c r="L1" s="6"><v>-0.5</v></c>
<c r="M1" s="1"><v>-1</v></c><c r="N1" s="2"><v>45000</v></c><c r="O1" s="6"><v>45000</v></c>
<c r="P1" s="1"><v>45000</v></c><c r="Q1" s="1"><v>-1</v></c></row>
<row r="2"><c r="A2" t="d"><v>2024-01-02T03:04:05</v></c><c r="B2" t="d"><v>2024-01-02</v></c>
<c r="C2" t="d"><v>13:14:15.5</v></c><c r="D2" s="1"><f>A1+1</f><v>45001</v></c></row></sheetData>""",
    "numbers": """<sheetData><row r="1"><c r="A1"><v>007</v></c><c r="B1"><v>-0</v></c>
<c r="C1"><v>1.0E+3</v></c><c r="D1"><v>2147483648</v></c><c r="E1"><v>9007199254740993</v></c>
<c r="F1"><v>1e400</v></c><c r="G1"><v>1_000</v></c><c r="H1"><v>.5</v></c><c r="I1"><v>1.</v></c>
<c r="J1"><v>-1.5e-10</v></c><c r="K1"><v>123456789012</v></c><c r="L1"><v>0.1</v></c>
<c r="M1" t="b"><v>0</v></c><c r="N1" t="b"><v>2</v></c><c r="O1" t="x"><v>odd type</v></c></row></sheetData>""",
    "merges": """<sheetData><row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>2</v></c><c r="C1"><v>3</v></c></row>
<row r="2"><c r="A2"><v>4</v></c><c r="B2"><v>5</v></c><c r="C2"><v>6</v></c></row>
<row r="3"><c r="A3"><v>7</v></c><c r="B3"><v>8</v></c></row></sheetData>
<mergeCells count="4"><mergeCell ref="A1:B2"/><mergeCell ref="B2:C3"/><mergeCell ref="A1:B2"/>
<mergeCell ref="$C$1"/></mergeCells>""",
    "huge_dimension": """<dimension ref="A1:XFD1048576"/><sheetData><row r="1"><c r="A1"><v>1</v></c></row>
<row r="1048576"><c r="XFD1048576"><v>2</v></c></row><row r="5"><c r="C5"><v>3</v></c></row></sheetData>""",
    "rows_in_other_forms": f"""<sheetData><row r="1"><c r="A1"><v>1</v></c></row >
<row r="2"/><row r="3" ><c r="A3"><v>3</v></c>  </row><row r="4" xmlns="urn:other"><c r="A4"><v>4</v></c></row>
<row r="5"><c r="A5"><v>5</v></c></row><x:row xmlns:x="{MAIN}" r="6"><x:c r="A6"><x:v>6</x:v></x:c></x:row>
<row r="7"><c r="A7"><v>7</v></c></row>	<row	r="8"><c r="A8"><v>8</v></c></row></sheetData>""",
    "duplicates": """<sheetData><row r="1"><c r="A1"><v>1</v></c><c r="A1"><v>2</v></c></row>
<row r="1"><c r="B1"><v>3</v></c></row></sheetData>""",
}


@pytest.mark.parametrize("name", sorted(HAND_SHEETS))
def test_hand_written_packages(tmp_path, name):
    path = package(tmp_path / f"{name}.xlsx", [HAND_SHEETS[name]], shared=SHARED)
    got = assert_same(path)
    assert got[0][3], "the sheet reads as empty"


def test_hand_written_1904_and_sheet_names(tmp_path):
    body = HAND_SHEETS["dates_by_style"]
    path = package(tmp_path / "b.xlsx", [body, body, "<sheetData/>"], shared=SHARED, date1904=True,
                   names=["Same", "SAME", "same1"])
    got = assert_same(path)
    assert [s[0] for s in got] == ["Same", "SAME1", "same11"]


def test_package_without_styles_or_shared_strings(tmp_path):
    path = package(tmp_path / "bare.xlsx", ['<sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData>'],
                   styles=None)
    assert_same(path)


def test_large_sheet_read_in_stretches(tmp_path):
    # Large enough to be split into stretches of rows read at once; one shared formula group
    # and rows without numbers make the whole-sheet reading take over for the second file.
    rows = "".join(
        f'<row r="{r}"><c r="A{r}" t="s"><v>{r % 7}</v></c><c r="B{r}"><v>{r}.5</v></c>'
        f'<c r="C{r}" t="inlineStr"><is><t>w{r}</t></is></c></row>'
        for r in range(1, 60001)
    )
    plain = package(tmp_path / "big.xlsx", [f"<sheetData>{rows}</sheetData>"], shared=SHARED)
    got = assert_same(plain)
    assert len(got[0][3]) == 180000
    tail = '<row><c r="D1"><f t="shared" ref="D1:D2" si="0">A1</f></c></row>'
    mixed = package(tmp_path / "mixed.xlsx", [f"<sheetData>{rows}{tail}</sheetData>"], shared=SHARED)
    assert_same(mixed)
    # Merged ranges near the start, the middle and the end, read after the last stretch.
    merges = '<mergeCells count="3"><mergeCell ref="A2:B3"/><mergeCell ref="B30000:C30001"/>' \
        '<mergeCell ref="A59999:C60000"/></mergeCells>'
    merged = package(tmp_path / "merged.xlsx", [f"<sheetData>{rows}</sheetData>{merges}"], shared=SHARED)
    got = assert_same(merged)
    assert len(got[0][3]) == 180000 - 3 - 3 - 5
    # Cells written again at a coordinate already read (a row repeated at the end, a cell
    # repeated within its row) replace the earlier ones, however many cells the sheet holds.
    again = "".join(f'<row r="{r}"><c r="B{r}"><v>-{r}</v></c><c r="B{r}"><v>{r}.25</v></c></row>'
                    for r in range(1, 60001, 997))
    repeated = package(tmp_path / "repeated.xlsx", [f"<sheetData>{rows}{again}</sheetData>"], shared=SHARED)
    got = assert_same(repeated)
    assert len(got[0][3]) == 180000


# ---------------------------------------------------------------------------------------------
# LibreOffice: files converted from documents written with odd content.

SOFFICE = shutil.which("soffice") or shutil.which("libreoffice")

FODS = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:settings/>
<office:automatic-styles>
 <number:date-style style:name="N1"><number:year number:style="long"/><number:text>-</number:text>
 <number:month number:style="long"/><number:text>-</number:text><number:day number:style="long"/></number:date-style>
 <style:style style:name="ce1" style:family="table-cell" style:data-style-name="N1"/>
 <style:style style:name="T1" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>
</office:automatic-styles>
<office:body><office:spreadsheet>
<table:calculation-settings><table:null-date table:date-value="1904-01-01"/></table:calculation-settings>
<table:table table:name="Odd">
 <table:table-row>
  <table:table-cell office:value-type="string"><text:p>plain <text:span text:style-name="T1">bold</text:span> tail</text:p></table:table-cell>
  <table:table-cell office:value-type="float" office:value="1.5"><text:p>1.5</text:p></table:table-cell>
  <table:table-cell table:style-name="ce1" office:value-type="date" office:date-value="2024-03-05"><text:p>2024-03-05</text:p></table:table-cell>
  <table:table-cell office:value-type="boolean" office:boolean-value="true"><text:p>TRUE</text:p></table:table-cell>
 </table:table-row>
 <table:table-row>
  <table:table-cell office:value-type="float" office:value="1"><text:p>1</text:p></table:table-cell>
  <table:table-cell table:formula="of:=[.A2]*2" office:value-type="float" office:value="2"><text:p>2</text:p></table:table-cell>
  <table:table-cell table:formula="of:=1/0" office:value-type="string" office:string-value=""><text:p>#DIV/0!</text:p></table:table-cell>
  <table:table-cell office:value-type="string"><text:p>&lt;a&gt; &amp; "b"</text:p><text:p>second line</text:p></table:table-cell>
 </table:table-row>
 <table:table-row>
  <table:table-cell office:value-type="float" office:value="2"><text:p>2</text:p></table:table-cell>
  <table:table-cell table:formula="of:=[.A3]*2" office:value-type="float" office:value="4"><text:p>4</text:p></table:table-cell>
  <table:table-cell table:number-columns-spanned="2" table:number-rows-spanned="1" office:value-type="string"><text:p>merged</text:p></table:table-cell>
  <table:covered-table-cell office:value-type="string"><text:p>hidden under</text:p></table:covered-table-cell>
 </table:table-row>
 <table:table-row>
  <table:table-cell office:value-type="float" office:value="3"><text:p>3</text:p></table:table-cell>
  <table:table-cell table:formula="of:=[.A4]*2" office:value-type="float" office:value="6"><text:p>6</text:p></table:table-cell>
 </table:table-row>
</table:table>
<table:table table:name="Second"><table:table-row><table:table-cell office:value-type="string"><text:p>x</text:p></table:table-cell></table:table-row></table:table>
</office:spreadsheet></office:body></office:document>
"""

CSV = 'name,amount,when\n"quoted, text",12,2024-01-02\nünïcode,-3.5,\n=not a formula,0012,TRUE\n'


def convert(tmp_path, source):
    profile = (tmp_path / "profile").as_uri()
    subprocess.run(
        [SOFFICE, f"-env:UserInstallation={profile}", "--headless", "--convert-to", "xlsx",
         "--outdir", str(tmp_path / "out"), str(source)],
        check=True, capture_output=True, timeout=180,
    )
    return tmp_path / "out" / (source.stem + ".xlsx")


@pytest.mark.skipif(SOFFICE is None, reason="LibreOffice (soffice) is not installed")
@pytest.mark.parametrize("kind", ["fods", "csv", "ods"])
def test_libreoffice_made(tmp_path, kind):
    if kind == "csv":
        source = tmp_path / "book.csv"
        source.write_text(CSV, encoding="utf-8")
    else:
        source = tmp_path / "book.fods"
        source.write_text(FODS, encoding="utf-8")
        if kind == "ods":
            # .fods to .ods first: the .xlsx comes from LibreOffice's own document.
            profile = (tmp_path / "profile").as_uri()
            subprocess.run(
                [SOFFICE, f"-env:UserInstallation={profile}", "--headless", "--convert-to", "ods",
                 "--outdir", str(tmp_path / "ods"), str(source)],
                check=True, capture_output=True, timeout=180,
            )
            source = tmp_path / "ods" / "book.ods"
    got = assert_same(convert(tmp_path, source))
    assert any(cell for sheet in got for cell in sheet[3])


# ---------------------------------------------------------------------------------------------
# Inputs: file objects, bytes, sheet selection.


def test_file_objects_and_sheet_selection(tmp_path):
    path = package(tmp_path / "s.xlsx", ["<sheetData/>", '<sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData>'],
                   names=["First", "Second"])
    with open(path, "rb") as f:
        assert [s.name for s in read(f).sheets] == ["First", "Second"]
    assert [s.name for s in read(io.BytesIO(path.read_bytes())).sheets] == ["First", "Second"]
    assert [s.name for s in read(path, sheets=["Second", "First", "Second"]).sheets] == [
        "Second", "First", "Second"]
    with pytest.raises(KeyError):
        read(path, sheets=["Third"])
    with pytest.raises(TypeError):
        read(path, sheets="First")
    with pytest.raises(TypeError):
        read(io.StringIO("text"))


def test_os_errors(tmp_path):
    with pytest.raises(FileNotFoundError):
        read(tmp_path / "missing.xlsx")
    with pytest.raises(IsADirectoryError):
        read(tmp_path)


# ---------------------------------------------------------------------------------------------
# Damaged and hostile files: a ValueError naming the file and what is wrong, nothing partial.


def raw_zip(members):
    """A zip archive from (name, compressed bytes, method, crc, declared size) tuples."""
    out = bytearray()
    central = bytearray()
    for name, data, method, crc, size in members:
        offset = len(out)
        n = name.encode()
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0, crc, len(data), size, len(n), 0)
        out += n + data
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, 0, 0, crc, len(data),
                               size, len(n), 0, 0, 0, 0, 0, offset)
        central += n
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members), len(members), len(central), len(out), 0)
    return bytes(out + central + end)


def deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def with_sheet(tmp_path, sheet_xml):
    return package(tmp_path / "h.xlsx", [sheet_xml]).read_bytes()


def replace_member(data, name, new_xml):
    src = zipfile.ZipFile(io.BytesIO(data))
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for info in src.infolist():
            z.writestr(info.filename, new_xml if info.filename == name else src.read(info.filename))
    return buf.getvalue()


def hostile_cases(tmp_path):
    good = with_sheet(tmp_path, '<sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData>')
    zeros = deflate(b"\0" * (64 << 20))
    cases = {
        "not a zip archive": b"just some text, not a workbook at all" * 10,
        "truncated": good[: len(good) // 2],
        "CRC mismatch": None,
        "encrypted workbook: not supported": b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + b"\0" * 500
        + "EncryptedPackage".encode("utf-16-le") + b"\0" * 100,
        "inflates beyond its declared size": raw_zip([("[Content_Types].xml", zeros, 8, 0, 1000)]),
        "member too large": raw_zip([("[Content_Types].xml", zeros, 8, 0, 3 << 30)]),
        "beyond what its data can inflate to": raw_zip([("[Content_Types].xml", b"\x03\x00", 8, 0, 1 << 30)]),
        "document type declarations are not allowed": replace_member(
            good, "xl/worksheets/sheet1.xml",
            '<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;">]>'
            f'<worksheet xmlns="{MAIN}"><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>&lol2;</t>'
            "</is></c></row></sheetData></worksheet>"),
        "undefined entity": replace_member(
            good, "xl/worksheets/sheet1.xml",
            f'<worksheet xmlns="{MAIN}"><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>&ext;</t>'
            "</is></c></row></sheetData></worksheet>"),
        "nested too deeply": replace_member(
            good, "xl/worksheets/sheet1.xml",
            f'<worksheet xmlns="{MAIN}">' + "<a>" * 100000 + "</a>" * 100000 + "</worksheet>"),
        "mismatched end tag": replace_member(
            good, "xl/worksheets/sheet1.xml", f'<worksheet xmlns="{MAIN}"><sheetData></row></worksheet>'),
        "shared string index out of range": replace_member(
            good, "xl/worksheets/sheet1.xml",
            f'<worksheet xmlns="{MAIN}"><sheetData><row r="1"><c r="A1" t="s"><v>5</v></c></row>'
            "</sheetData></worksheet>"),
        "invalid row number": replace_member(
            good, "xl/worksheets/sheet1.xml",
            f'<worksheet xmlns="{MAIN}"><sheetData><row r="{"3" * 30}"><c><v>1</v></c></row>'
            "</sheetData></worksheet>"),
        "not valid UTF-8": replace_member(
            good, "xl/worksheets/sheet1.xml",
            f'<worksheet xmlns="{MAIN}"><sheetData><row r="1"><c r="A1" t="str"><v>\xff</v></c></row>'
            "</sheetData></worksheet>".encode("latin-1")),
    }
    # A flipped byte in the CRC of the sheet's central record (and its local header).
    bad = bytearray(good)
    z = zipfile.ZipFile(io.BytesIO(good))
    info = z.getinfo("xl/worksheets/sheet1.xml")
    crc = struct.pack("<I", info.CRC)
    for at in range(len(bad) - 3):
        if bytes(bad[at:at + 4]) == crc:
            bad[at] ^= 0xFF
    cases["CRC mismatch"] = bytes(bad)
    return cases


def test_hostile_files(tmp_path):
    for expected, data in hostile_cases(tmp_path).items():
        path = tmp_path / "hostile.xlsx"
        path.write_bytes(data)
        with pytest.raises(ValueError) as caught:
            read(path)
        message = str(caught.value)
        assert message.startswith(str(path) + ": "), message
        assert expected in message, message
        if expected == "CRC mismatch":
            assert "corrupt" in message and "not a zip" not in message


def test_large_sheet_read_while_inflated(tmp_path):
    # A sheet large enough to be read while it is inflated and filed by several threads: cells
    # repeated at the end replace the first ones, in UTF-16 it reads the same, and damage found
    # late (in the deflate data, the sizes, the checksum, the text) gives the same errors as in
    # a small sheet.
    rows = "".join(f'<row r="{r}"><c r="A{r}"><v>{r}</v></c><c r="B{r}" t="inlineStr"><is><t>w{r}</t></is></c>'
                   f'<c r="C{r}"><v>{r}.5</v></c></row>' for r in range(1, 90001))
    again = "".join(f'<row r="{r}"><c r="B{r}"><v>-{r}</v></c></row>' for r in range(1, 90001, 997))
    sheet = f'<worksheet xmlns="{MAIN}"><sheetData>{rows}{again}</sheetData></worksheet>'.encode()
    assert len(sheet) > 8 << 20
    good = with_sheet(tmp_path, "<sheetData/>")
    members = [(i.filename, zipfile.ZipFile(io.BytesIO(good)).read(i.filename))
               for i in zipfile.ZipFile(io.BytesIO(good)).infolist()]

    def fast_deflate(data):
        c = zlib.compressobj(1, zlib.DEFLATED, -15)
        return c.compress(data) + c.flush()

    def build(xml, data=None, crc=None, size=None):
        out = []
        for name, body in members:
            if name == "xl/worksheets/sheet1.xml":
                out.append((name, fast_deflate(xml) if data is None else data, 8,
                            zlib.crc32(xml) if crc is None else crc, len(xml) if size is None else size))
            else:
                out.append((name, deflate(body), 8, zlib.crc32(body), len(body)))
        return raw_zip(out)

    packed = fast_deflate(sheet)
    path = tmp_path / "large.xlsx"
    path.write_bytes(build(sheet, data=packed))
    finder = read(path)
    got = dump(finder)
    cells = {(c[0], c[1]): c[2] for c in got[0][3]}
    assert len(got[0][3]) == len(cells) == 270000
    # Every cell is found by its coordinate, with the value that won.
    found = finder.sheets[0].find_value_by_coords
    assert all(found(r, c) == v for (r, c), v in cells.items())
    assert found(90001, 1) is None
    assert [cells[r, 2] for r in (1, 998, 89731)] == ["-1", "-998", "-89731"]
    assert [cells[r, 2] for r in (2, 999, 90000)] == ["w2", "w999", "w90000"]
    wide = b"\xff\xfe" + sheet.decode().encode("utf-16-le")
    path.write_bytes(build(wide))
    assert dump(read(path)) == got
    middle = len(sheet) // 2
    cut = sheet.rindex(b"</row>")
    cases = {
        "CRC mismatch": build(sheet, data=packed, crc=zlib.crc32(sheet) ^ 1),
        "bad deflate data": build(sheet, data=packed[: len(packed) * 3 // 4]),
        "inflates beyond its declared size": build(sheet, data=packed, size=len(sheet) - 100),
        "shorter than its declared size": build(sheet, data=packed, size=len(sheet) + 100),
        "not valid UTF-8": build(sheet[:middle] + b"\xff" + sheet[middle + 1:]),
        "mismatched end tag": build(sheet[:cut] + b"</rows>" + sheet[cut + 6:]),
    }
    for expected, data in cases.items():
        path.write_bytes(data)
        with pytest.raises(ValueError) as caught:
            read(path)
        assert expected in str(caught.value), (expected, str(caught.value))


def test_short_member_with_rows_near_its_end(tmp_path):
    # A deflated sheet whose data ends at half its declared size, with a first row of megabytes
    # and every other row in the last kilobytes of the data: the stretches that start there
    # must not wait for bytes beyond the data's end. Read in a child, so that a hang fails.
    wide = "".join(f'<c t="inlineStr"><is><t>{"x" * 2100}</t></is></c>' for _ in range(2000))
    rest = "".join(f'<row r="{r}"><c r="A{r}"><v>{r}</v></c></row>' for r in range(2, 400))
    sheet = f'<worksheet xmlns="{MAIN}"><sheetData><row r="1">{wide}</row>{rest}</sheetData></worksheet>'.encode()
    assert len(sheet) > 4 << 20
    good = with_sheet(tmp_path, "<sheetData/>")
    src = zipfile.ZipFile(io.BytesIO(good))
    members = []
    for info in src.infolist():
        body = sheet if info.filename == "xl/worksheets/sheet1.xml" else src.read(info.filename)
        size = 2 * len(body) if body is sheet else len(body)
        members.append((info.filename, deflate(body), 8, zlib.crc32(body), size))
    path = tmp_path / "short.xlsx"
    path.write_bytes(raw_zip(members))
    child = subprocess.run([sys.executable, "-c", "import sys, tabrix.xlsx; tabrix.xlsx.read(sys.argv[1])", str(path)],
                           capture_output=True, text=True, timeout=120)
    assert child.returncode == 1 and "shorter than its declared size" in child.stderr, child.stderr[-2000:]


def test_declared_size_does_not_cost(tmp_path):
    # A sheet that declares the whole grid and merges almost all of it holds three cells.
    # (openpyxl walks every cell of such a range: no comparison with it here.)
    merged = HAND_SHEETS["huge_dimension"] + '<mergeCells><mergeCell ref="A2:XFD1048575"/></mergeCells>'
    path = package(tmp_path / "d.xlsx", [merged])
    sheet = read(path).sheets[0]
    assert [(c.row, c.column) for c in sheet.cells] == [(1, 1), (1048576, 16384)]
    assert sheet.merge_cells == [(2, 1048575, 1, 16384)]


def test_read_only_openpyxl_leaves_out_covered_cells(tmp_path):
    # A file that keeps values under a merged range: both loading modes of the openpyxl route
    # and the native reader leave them out.
    path = package(tmp_path / "m.xlsx", [HAND_SHEETS["merges"]])
    native = dump(read(path))
    for wb in (openpyxl.load_workbook(path, read_only=True), openpyxl.load_workbook(path)):
        assert dump(tabrix.readable.Finder(sources.from_openpyxl(wb))) == native
    assert [(c[0], c[1]) for c in native[0][3]] == [(1, 1), (1, 3), (3, 1)]
