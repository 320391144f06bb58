"""write_rows: rows of Python values stored by type, exactly as the typed setters store them."""

import datetime as dt
import decimal
import enum
import sqlite3
from collections import namedtuple

import pytest

import tabrix

D = decimal.Decimal


def fields(cell):
    kinds = [k for k in ("bool", "numeric", "integer", "datetime", "empty") if getattr(cell, f"is_value_{k}")]
    return (cell.row, cell.column, cell.value, cell.data_type, cell.formula, cell.style,
            cell.hidden_value, kinds)


def snapshot(sheet):
    return [fields(c) for c in sheet.cells]


class Level(enum.IntEnum):
    HIGH = 3


class Word(str):
    pass


class Real(float):
    pass


class Moment(dt.datetime):
    pass


# (value, how a cell made with the setters gets it)
TYPED = [
    (0, "set_value_integer"),
    (-(2**31), "set_value_integer"),
    (2**31 - 1, "set_value_integer"),
    (2**31, "set_value_number"),
    (-(2**31) - 1, "set_value_number"),
    (2**63 + 1, "set_value_number"),
    (10**300, "set_value_number"),
    (Level.HIGH, "set_value_integer"),
    (True, "set_value_bool"),
    (False, "set_value_bool"),
    (1.5, "set_value_number"),
    (-0.0, "set_value_number"),
    (float("nan"), "set_value_number"),
    (float("-inf"), "set_value_number"),
    (Real(2.25), "set_value_number"),
    (D("1.10"), "set_value_number"),
    (D("-1e-400"), "set_value_number"),
    (D("12345678901234567890.123456789"), "set_value_number"),
    (D("NaN"), "set_value_number"),
    (dt.datetime(2024, 2, 29, 23, 59, 58, 123456), "set_value_datetime"),
    (dt.datetime(1, 1, 1), "set_value_datetime"),
    (Moment(2030, 5, 6, 7, 8, 9), "set_value_datetime"),
    (dt.date(2024, 3, 5), "date"),
]


@pytest.mark.parametrize(("value", "setter"), TYPED, ids=[repr(v) for v, _ in TYPED])
def test_each_type_lands_as_its_setter_stores_it(book, value, setter):
    got = book.add_sheet("got")
    assert tabrix.write_rows(got, [(value,)], row=3, col=2) == 1
    want = book.add_sheet("want")
    cell = want.cell(3, 2)
    if setter == "date":
        cell.set_value_datetime(dt.datetime.combine(value, dt.time()))
    else:
        getattr(cell, setter)(value)
    assert snapshot(got) == snapshot(want)


@pytest.mark.parametrize("text", ["007", "TRUE", "false", "", " 12", "1e3", "2024-01-05 10:00:00",
                                  "=SUM(A1:A2)", "Итого ✓", Word("42")])
def test_text_stays_text_exactly(sheet, text):
    tabrix.write_rows(sheet, [[text]])
    (cell,) = sheet.cells
    assert (cell.value, cell.data_type, cell.is_value_empty) == (text, "s", False)
    assert type(cell.value) is str


def test_a_whole_row_goes_right_and_none_leaves_cells_alone(sheet):
    kept = sheet.cell(1, 2, "keep me")
    kept.formula = "A1*2"
    kept.style = "money"
    count = tabrix.write_rows(sheet, [("a", None, 3), (), (None, None), (1.5,)])
    assert count == 4
    assert [(c.letter, c.value) for c in sheet.cells] == [("A1", "a"), ("B1", "keep me"), ("C1", "3"), ("A4", "1.5")]
    assert (kept.formula, kept.style, kept.data_type) == ("A1*2", "money", "f")


def test_an_existing_cell_is_overwritten_in_place_as_a_setter_would(sheet):
    old = sheet.cell(2, 1, "old")
    old.formula = "B1"
    old.style = "s1"
    old.hidden_value = "h"
    tabrix.write_rows(sheet, [(7, "text")], row=2)
    assert (old.value, old.data_type, old.formula, old.style, old.hidden_value) == ("7", "n", None, "s1", "h")
    assert old.is_value_integer
    assert sheet.cell(2, 2).value == "text"
    assert len(sheet.cells) == 2


def test_rows_from_an_sqlite_cursor(book):
    db = sqlite3.connect(":memory:")
    db.execute("CREATE TABLE t(code TEXT, n INTEGER, price REAL, note TEXT, big INTEGER)")
    rows = [("007", 1, 2.5, None, 2**40), ("TRUE", -5, 0.1, "x", 3), ("", 2**31, 1e300, "y", None)]
    db.executemany("INSERT INTO t VALUES (?, ?, ?, ?, ?)", rows)
    got = book.add_sheet("got")
    assert tabrix.write_rows(got, db.execute("SELECT * FROM t ORDER BY rowid"), row=2) == 3
    want = book.add_sheet("want")
    for r, values in enumerate(rows, start=2):
        for c, v in enumerate(values, start=1):
            if isinstance(v, int) and -(2**31) <= v < 2**31:
                want.cell(r, c).set_value_integer(v)
            elif isinstance(v, (int, float)):
                want.cell(r, c).set_value_number(v)
    texts = [(f[0], f[1], f[2], f[3]) for f in snapshot(got) if f[3] == "s"]
    assert texts == [(2, 1, "007", "s"), (3, 1, "TRUE", "s"), (3, 4, "x", "s"), (4, 1, "", "s"), (4, 4, "y", "s")]
    assert [f for f in snapshot(got) if f[3] != "s"] == snapshot(want)
    db.row_factory = sqlite3.Row
    again = book.add_sheet("again")
    tabrix.write_rows(again, db.execute("SELECT * FROM t ORDER BY rowid"), row=2)
    assert snapshot(again) == snapshot(got)


Pair = namedtuple("Pair", "a b")


@pytest.mark.parametrize(
    "make",
    [
        lambda rows: rows,
        lambda rows: tuple(rows),
        lambda rows: (r for r in rows),
        lambda rows: [list(r) for r in rows],
        lambda rows: [Pair(*r) for r in rows],
        lambda rows: ((v for v in r) for r in rows),
        lambda rows: iter(rows),
    ],
    ids=["list", "tuple", "generator", "list rows", "namedtuple rows", "generator rows", "iterator"],
)
def test_any_iterable_of_sequences(book, make):
    rows = [("x", 1), (2.5, None), (dt.date(2020, 1, 2), True)]
    ref = book.add_sheet("ref")
    tabrix.write_rows(ref, rows)
    got = book.add_sheet("got")
    assert tabrix.write_rows(got, make(rows)) == 3
    assert snapshot(got) == snapshot(ref)


def test_pandas_itertuples_and_its_missing_timestamps(book):
    pd = pytest.importorskip("pandas")
    df = pd.DataFrame({"t": pd.to_datetime([dt.datetime(2024, 1, 1, 5), None]), "n": [1, 2], "s": ["x", "y"]})
    sheet = book.add_sheet("p")
    assert tabrix.write_rows(sheet, df.itertuples(index=False)) == 2
    assert [(c.letter, c.value, c.data_type) for c in sheet.cells] == [
        ("A1", "2024-01-01 05:00:00", "d"), ("B1", "1", "n"), ("C1", "x", "s"), ("B2", "2", "n"), ("C2", "y", "s")]


def test_polars_iter_rows(book):
    pl = pytest.importorskip("polars")
    df = pl.DataFrame({"s": ["007", None], "i": [1, 2**40], "f": [0.5, None],
                       "t": [dt.datetime(2024, 1, 1, 12), None], "b": [True, False]})
    sheet = book.add_sheet("p")
    assert tabrix.write_rows(sheet, df.iter_rows(), row=5) == 2
    assert [(c.letter, c.value, c.data_type) for c in sheet.cells] == [
        ("A5", "007", "s"), ("B5", "1", "n"), ("C5", "0.5", "n"), ("D5", "2024-01-01 12:00:00", "d"),
        ("E5", "true", "b"), ("B6", "1099511627776", "n"), ("E6", "false", "b"),
    ]


@pytest.mark.parametrize(
    ("bad", "type_name"),
    [([1], "list"), (b"x", "bytes"), (object(), "object"), (1j, "complex"),
     (dt.time(1, 2), "datetime.time"), (dt.timedelta(1), "datetime.timedelta")],
)
def test_a_value_of_another_type_names_its_place_and_writes_nothing_of_its_row(sheet, bad, type_name):
    with pytest.raises(TypeError) as e:
        tabrix.write_rows(sheet, [("first", 1), ("second", bad, "after")], row=10, col=3)
    message = str(e.value)
    assert "row 11" in message and "column 4" in message and f"'{type_name}'" in message
    assert [(c.letter, c.value) for c in sheet.cells] == [("C10", "first"), ("D10", "1")]


def test_an_aware_datetime_is_refused(sheet):
    aware = dt.datetime(2024, 1, 1, tzinfo=dt.timezone.utc)
    with pytest.raises(TypeError, match=r"row 1, column 2 has a time zone"):
        tabrix.write_rows(sheet, [("a", aware)])
    assert sheet.cells == []


@pytest.mark.parametrize(
    ("value", "error"),
    [(10**400, OverflowError), ("\ud800", UnicodeEncodeError), (D("sNaN"), ValueError)],
)
def test_a_value_that_cannot_convert_names_its_place(sheet, value, error):
    with pytest.raises(error) as e:
        tabrix.write_rows(sheet, [(1,), ("ok", value)], row=4)
    text = str(e.value) + " ".join(getattr(e.value, "__notes__", []))
    assert "row 5, column 2" in text
    assert [c.letter for c in sheet.cells] == ["A4"]


@pytest.mark.parametrize("row", ["text", b"ab", {"a": 1}, {1, 2}, 5])
def test_a_row_that_is_not_a_sequence_of_values(sheet, row):
    with pytest.raises(TypeError, match="row 2 of the rows"):
        tabrix.write_rows(sheet, [("ok",), row])
    assert len(sheet.cells) == 1


def test_rows_that_are_not_iterable(sheet):
    with pytest.raises(TypeError, match="iterable of sequences, not 'int'"):
        tabrix.write_rows(sheet, 5)


def test_a_data_frame_is_not_taken_for_rows(sheet):
    """Iterating a polars frame gives its columns, a pandas frame its column names."""
    pl = pytest.importorskip("polars")
    with pytest.raises(TypeError, match="is a data frame, not rows; write it with write_frame"):
        tabrix.write_rows(sheet, pl.DataFrame({"a": [1, 2], "b": [3, 4]}))
    assert sheet.cells == []


def test_coordinates_beyond_the_sheet(sheet):
    with pytest.raises(OverflowError, match="beyond the last row"):
        tabrix.write_rows(sheet, [("last",), ("past",)], row=2**32 - 1)
    assert [(c.row, c.value) for c in sheet.cells] == [(2**32 - 1, "last")]
    with pytest.raises(OverflowError, match="beyond the last column"):
        tabrix.write_rows(sheet, [("a", None)], row=1, col=65535)
    assert tabrix.write_rows(sheet, [("edge",)], row=1, col=65535) == 1
    assert tabrix.write_rows(sheet, [("origin",)], row=0, col=0) == 1
    for kwargs, error in [({"row": -1}, OverflowError), ({"col": 65536}, OverflowError),
                          ({"row": 1.0}, TypeError)]:
        with pytest.raises(error):
            tabrix.write_rows(sheet, [("x",)], **kwargs)


def test_keyword_only_and_sheet_checked(sheet):
    with pytest.raises(TypeError):
        tabrix.write_rows(sheet, [("x",)], 1)  # type: ignore[misc]
    with pytest.raises(TypeError, match="Sheet"):
        tabrix.write_rows("not a sheet", [("x",)])  # type: ignore[arg-type]
    assert sheet.cells == []


class Shifty(D):
    """Converts itself with Python code that changes what is being written."""

    def __new__(cls, value, action):
        self = super().__new__(cls, value)
        self.action = action
        return self

    def __float__(self):
        self.action()
        return 9.5


def test_python_code_run_while_writing_sees_earlier_rows_and_cannot_break_the_call(sheet):
    seen = []
    rows = [["a", 1], ["b", 2]]
    row = ["c", None, "kept"]
    row[1] = Shifty("1", lambda: (seen.append(sheet.get_value_cell(2, 1)), rows.clear(), row.clear()))
    rows.append(row)
    rows.append(["never"])
    assert tabrix.write_rows(sheet, rows) == 3
    assert seen == ["b"]  # the earlier rows were in the sheet
    assert [(c.letter, c.value) for c in sheet.cells] == [
        ("A1", "a"), ("B1", "1"), ("A2", "b"), ("B2", "2"), ("A3", "c"), ("B3", "9.5"), ("C3", "kept")]

    def gen():
        yield ("x",)
        seen.append(sheet.get_value_cell(10, 1))
        yield ("y",)

    tabrix.write_rows(sheet, gen(), row=10)
    assert seen[-1] == "x"


def test_an_iterator_that_fails_keeps_the_rows_before_it(sheet):
    def gen():
        yield (1,)
        yield (2,)
        raise KeyError("source gone")

    with pytest.raises(KeyError, match="source gone"):
        tabrix.write_rows(sheet, gen())
    assert [c.value for c in sheet.cells] == ["1", "2"]


def test_rows_and_values_are_not_kept(sheet):
    import sys

    text = "a text of some length" * 3
    rows = [(text, 1), [text, 2.5]]
    before = sys.getrefcount(text), [sys.getrefcount(r) for r in rows]
    for _ in range(100):
        tabrix.write_rows(sheet, rows)
        tabrix.write_rows(sheet, iter(rows))
    assert (sys.getrefcount(text), [sys.getrefcount(r) for r in rows]) == before
