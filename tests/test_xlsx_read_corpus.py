"""tabrix.xlsx.read against the openpyxl route over the corpus of tests/xlsx_corpus.py: files of
openpyxl, XlsxWriter and LibreOffice with the features public files carry, hand-made packages,
each also in other zip layouts, and random workbooks. reliability/xlsx_corpus.py runs the same
check over larger random sets."""

from __future__ import annotations

import pytest

import xlsx_corpus
from tabrix.xlsx import read
from xlsx_corpus import CASES, LINK_RELS, TRANSFORMS, check, hand_package, pack

pytestmark = pytest.mark.filterwarnings("ignore::UserWarning")


def _case_param(name):
    marks = []
    if xlsx_corpus.needs_soffice(name):
        marks.append(pytest.mark.skipif(xlsx_corpus.SOFFICE is None, reason="LibreOffice is not installed"))
    return pytest.param(name, marks=marks)


@pytest.mark.parametrize("name", [_case_param(n) for n in sorted(CASES)])
def test_case_reads_as_openpyxl_does(tmp_path, name):
    path = xlsx_corpus.build(name, tmp_path / f"{name}.xlsx")
    assert check(path) is None


# Cases whose packages hold every kind of part the transforms rewrite (shared strings, styles,
# sheet relationships, drawings, tables, a chart sheet).
LAYOUT_BASES = ["xw_features", "opx_formulas", "opx_sheets_and_print", "hand_hyperlinks", "hand_prefix_x"]


@pytest.fixture(scope="module")
def layout_bases(tmp_path_factory):
    folder = tmp_path_factory.mktemp("bases")
    return {n: xlsx_corpus.build(n, folder / f"{n}.xlsx").read_bytes() for n in LAYOUT_BASES}


@pytest.mark.parametrize("transform", sorted(TRANSFORMS))
@pytest.mark.parametrize("base", LAYOUT_BASES)
def test_zip_layouts(tmp_path, layout_bases, base, transform):
    path = tmp_path / f"{base}~{transform}.xlsx"
    path.write_bytes(TRANSFORMS[transform](layout_bases[base]))
    assert check(path) is None


@pytest.mark.parametrize("seed", range(24))
def test_random_workbooks(tmp_path, seed):
    assert check(xlsx_corpus.random_workbook(seed, tmp_path / "r.xlsx")) is None


def test_random_packages(tmp_path):
    # Cells of every type code with stored texts of every shape: each file reads as openpyxl
    # reads it, or (when openpyxl refuses it) gives a clean error.
    problems = {}
    for seed in range(150):
        problem = check(xlsx_corpus.random_package(seed, tmp_path / f"p{seed}.xlsx"))
        if problem:
            problems[seed] = problem
    assert problems == {}


# ---------------------------------------------------------------------------------------------
# Hyperlinks give their text to cells without a value.

URL = "https://example.com/a?b=1&c=2"


@pytest.mark.parametrize(
    ("cells", "links", "merges", "expected"),
    [
        # A link on a cell without one: the cell appears, holding the target as text.
        ("", '<hyperlink ref="B2" r:id="rId1"/>', "", [(2, 2, URL, None, "s")]),
        # A location inside the workbook when there is no target; the target wins over it.
        ("", '<hyperlink ref="b2" location="\'S 1\'!A1" display="x"/>', "", [(2, 2, "'S 1'!A1", None, "s")]),
        ("", '<hyperlink ref="$B$2" r:id="rId1" location="loc"/>', "", [(2, 2, URL, None, "s")]),
        ("", '<hyperlink ref="B2" r:id="rId4" location="loc"/>', "", [(2, 2, "loc", None, "s")]),
        ("", '<hyperlink ref="B2" location=""/>', "", [(2, 2, "", None, "s")]),
        # A cell with a value keeps it; a formula without a cached result takes the link's text.
        ('<c r="B2" t="s"><v>0</v></c>', '<hyperlink ref="B2" r:id="rId1"/>', "", [(2, 2, "first", None, "s")]),
        ('<c r="B2"><f>A1</f></c>', '<hyperlink ref="B2" r:id="rId2"/>', "",
         [(2, 2, "mailto:x@example.com", "=A1", "f")]),
        ('<c r="B2"><f>A1</f><v>7</v></c>', '<hyperlink ref="B2" r:id="rId2"/>', "", [(2, 2, "7", "=A1", "f")]),
        # A range: every cell of it; covered cells of a merged range inside it are skipped.
        ('<c r="A1"><v>1</v></c>', '<hyperlink ref="A1:B2" location="L"/>', "",
         [(1, 1, "1", None, "n"), (1, 2, "L", None, "s"), (2, 1, "L", None, "s"), (2, 2, "L", None, "s")]),
        ("", '<hyperlink ref="A1:C1" location="L"/>', '<mergeCell ref="B1:C2"/>',
         [(1, 1, "L", None, "s"), (1, 2, "L", None, "s")]),
        # A single covered cell passes the link to its range's top left cell.
        ("", '<hyperlink ref="C2" location="L"/>', '<mergeCell ref="B1:C2"/>', [(1, 2, "L", None, "s")]),
        ('<c r="B1"><v>3</v></c>', '<hyperlink ref="C2" location="L"/>', '<mergeCell ref="B1:C2"/>',
         [(1, 2, "3", None, "n")]),
        # Unknown relationship ids and links without a reference give nothing.
        ("", '<hyperlink r:id="rId1"/><hyperlink ref="D4" r:id="rId9"/>', "", []),
    ],
)
def test_hyperlinks(tmp_path, cells, links, merges, expected):
    body = (f'<sheetData><row r="1">{cells}</row></sheetData>'
            + (f"<mergeCells>{merges}</mergeCells>" if merges else "") + f"<hyperlinks>{links}</hyperlinks>")
    if 'r="B2"' in cells:
        body = body.replace('<row r="1">', '<row r="2">')
    items = hand_package([body], shared="<si><t>first</t></si>",
                         extra=[("xl/worksheets/_rels/sheet1.xml.rels", LINK_RELS)])
    path = tmp_path / "links.xlsx"
    path.write_bytes(pack(items))
    got = [(c.row, c.column, c.value, c.formula, c.data_type) for c in read(path).sheets[0].cells]
    assert got == expected
    if "rId9" not in links:  # openpyxl refuses a link to a relationship the sheet lacks
        assert check(path) is None


def test_hyperlink_over_the_whole_grid_is_bounded(tmp_path):
    # Cells made for links are capped: a link over every cell of the grid costs the cap, not
    # 17 billion cells.
    body = '<sheetData/><hyperlinks><hyperlink ref="A1:XFD1048576" location="L"/></hyperlinks>'
    path = tmp_path / "grid.xlsx"
    path.write_bytes(pack(hand_package([body])))
    cells = read(path).sheets[0].cells
    assert 0 < len(cells) <= 1 << 20
    assert (cells[0].row, cells[0].column, cells[0].value) == (1, 1, "L")


def test_sheet_without_relationships_keeps_locations(tmp_path):
    body = ('<sheetData/><hyperlinks><hyperlink ref="A1" location="Here"/>'
            '<hyperlink ref="A2" r:id="rId1" location="Fallback"/></hyperlinks>')
    path = tmp_path / "norels.xlsx"
    path.write_bytes(pack(hand_package([body])))
    assert [(c.row, c.value) for c in read(path).sheets[0].cells] == [(1, "Here"), (2, "Fallback")]



# ---------------------------------------------------------------------------------------------
# Files openpyxl refuses: tabrix names the file and what is wrong.


@pytest.mark.parametrize(
    ("body", "expected"),
    [
        # A row number too long for 64 bits once read whole the fast way.
        ('<sheetData><row r="1"><c r="A99999999999999999999"><v>1</v></c></row></sheetData>',
         "invalid cell reference"),
        ('<sheetData><row r="99999999999999999999"><c><v>1</v></c></row></sheetData>', "invalid row number"),
        ('<sheetData><row r="1"><c r="A1" t="s"><v>3</v></c></row></sheetData>', "shared string index"),
    ],
)
def test_refused_files_give_clean_errors(tmp_path, body, expected):
    path = tmp_path / "bad.xlsx"
    path.write_bytes(pack(hand_package([body], shared="<si><t>x</t></si>")))
    with pytest.raises(ValueError, match=expected) as caught:
        read(path)
    assert str(caught.value).startswith(str(path))
    assert check(path) is None


# ---------------------------------------------------------------------------------------------
# XML parts in other encodings: read as their declaration or byte order says, or a clean error.

SST_BODY = '<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>{}</t></si></sst>'


@pytest.mark.parametrize(
    ("data", "expected"),
    [
        ('<?xml version="1.0" encoding="UTF-16"?>' + SST_BODY.format("żółw 😀"), "żółw 😀"),
        (b"\xfe\xff" + ('<?xml version="1.0"?>' + SST_BODY.format("big ü")).encode("utf-16-be"), "big ü"),
        (('<?xml version="1.0" encoding="ISO-8859-1"?>' + SST_BODY.format("café")).encode("latin-1"), "café"),
        (('<?xml version="1.0" encoding="windows-1252"?>' + SST_BODY.format("€ “q”")).encode("cp1252"), "€ “q”"),
        (('<?xml version="1.0" encoding="us-ascii"?>' + SST_BODY.format("plain &#233;")).encode(), "plain é"),
        # Errors: a lone surrogate, an unsupported encoding, bytes outside the encoding named.
        (b"\xff\xfe" + SST_BODY.format("x").encode("utf-16-le")[:-2] + b"\x00\xd8", "not valid UTF-16"),
        (('<?xml version="1.0" encoding="Shift_JIS"?>' + SST_BODY.format("x")).encode(),
         "encoding 'shift_jis' is not supported"),
        (b'<?xml version="1.0" encoding="windows-1252"?>' + SST_BODY.format("\x81").encode("latin-1"),
         "not valid windows-1252"),
        (b'<?xml version="1.0" encoding="US-ASCII"?>' + SST_BODY.format("\xe9").encode("latin-1"),
         "not valid us-ascii"),
    ],
)
def test_encodings(tmp_path, data, expected):
    if isinstance(data, str):
        data = data.encode("utf-16")
    items = [(n, data if n == "xl/sharedStrings.xml" else d) for n, d in hand_package(
        ['<sheetData><row r="1"><c r="A1" t="s"><v>0</v></c></row></sheetData>'], shared="<si><t>-</t></si>")]
    path = tmp_path / "enc.xlsx"
    path.write_bytes(pack(items))
    if expected.startswith(("not valid", "encoding")):
        with pytest.raises(ValueError, match=expected):
            read(path)
    else:
        assert read(path).sheets[0].cells[0].value == expected
    assert check(path) is None


# Stored numbers are read as Python's int() and float() read them: Unicode decimal digits and
# white space count as their ASCII counterparts.
@pytest.mark.parametrize(
    ("cell", "expected"),
    [
        ('<c r="A1"><v>١٢</v></c>', ("12", "n")),
        ('<c r="A1"><v>\u00a0１２\u3000</v></c>', ("12", "n")),
        ('<c r="A1"><v>٣.٥</v></c>', ("3.5", "n")),
        ('<c r="A1"><v>1e\u0663</v></c>', ("1000", "n")),
        ('<c r="A1" t="s"><v>\u0661</v></c>', ("second", "s")),
        ('<c r="A1" t="b"><v>\u0660</v></c>', ("false", "b")),
        ('<c r="A1" s="1"><v>\u0664\u0665\u0660\u0660\u0660</v></c>', ("2023-03-15 00:00:00", "d")),
    ],
)
def test_unicode_digits(tmp_path, cell, expected):
    path = tmp_path / "digits.xlsx"
    path.write_bytes(pack(hand_package(
        [f'<sheetData><row r="1">{cell}</row></sheetData>'], shared="<si><t>first</t></si><si><t>second</t></si>",
        styles='<cellXfs><xf numFmtId="0"/><xf numFmtId="14"/></cellXfs>')))
    c = read(path).sheets[0].cells[0]
    assert (c.value, c.data_type) == expected
    assert check(path) is None


def test_unicode_digits_outside_numbers_are_refused(tmp_path):
    path = tmp_path / "digits.xlsx"
    path.write_bytes(pack(hand_package(['<sheetData><row r="1"><c r="A1"><v>1\u200b</v></c></row></sheetData>'])))
    with pytest.raises(ValueError, match="invalid number"):
        read(path)
    assert check(path) is None


# Sheet names as openpyxl gives them: a sheet without a name is "Sheet", repeated names (in any
# case) get the next number; a name with a character sheet names cannot hold is refused.
@pytest.mark.parametrize(
    ("names", "expected"),
    [
        ([""], ["Sheet"]),
        (["Sheet", ""], ["Sheet", "Sheet1"]),
        (["Sheet1", "", ""], ["Sheet1", "Sheet", "Sheet2"]),
        (["Data", "DATA", "data"], ["Data", "DATA1", "data2"]),
        (["A" * 40, "History", "'q'", " sp "], ["A" * 40, "History", "'q'", " sp "]),
        (["x/y"], None),
        (["a[1]"], None),
    ],
)
def test_sheet_names(tmp_path, names, expected):
    path = tmp_path / "names.xlsx"
    path.write_bytes(pack(hand_package(["<sheetData/>"] * len(names), names=names)))
    if expected is None:
        with pytest.raises(ValueError, match="invalid character"):
            read(path)
    else:
        assert [s.name for s in read(path).sheets] == expected
    assert check(path) is None


# Member names that differ from the part names in case, or use '\' between folders: when the
# workbook part itself is named so (openpyxl refuses such files) every part is looked for that
# way and the package reads as if written plainly; otherwise names are taken as written, and a
# sheet whose part is named otherwise is skipped, as openpyxl skips it.
@pytest.mark.parametrize(("rename", "sheets"), [
    (lambda n: n.replace("/", "\\"), 1),
    (lambda n: n.upper() if n.startswith("xl/") else n, 1),
    (lambda n: n.replace("worksheets/sheet1", "Worksheets\\Sheet1"), 0),
])
def test_member_names_in_other_case_or_with_backslashes(tmp_path, rename, sheets):
    items = hand_package([xlsx_corpus._rows()], shared=xlsx_corpus._shared(), styles=xlsx_corpus._styles())
    plain = tmp_path / "plain.xlsx"
    plain.write_bytes(pack(items))
    odd = tmp_path / "odd.xlsx"
    odd.write_bytes(pack([(rename(n), d) for n, d in items]))
    assert xlsx_corpus.dump(read(odd)) == xlsx_corpus.dump(read(plain))[:sheets]
    assert check(odd) is None
