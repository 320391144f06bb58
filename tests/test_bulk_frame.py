"""write_frame: data frames read natively from their Arrow stream land cell for cell as their
rows would through write_rows; bad types and bad data write nothing; every struct taken from
the producer is released exactly once."""

import datetime as dt
import decimal
import random

import pytest

import tabrix

pa = pytest.importorskip("pyarrow")

from arrow_streams import CountingStream  # noqa: E402
from test_bulk_rows import snapshot  # noqa: E402

D = decimal.Decimal


def as_rows(book, table, name="rows", **kwargs):
    """The sheet write_rows makes of a table's header and Python values."""
    sheet = book.add_sheet(name)
    rows = [tuple(table.column_names)] + list(zip(*[c.to_pylist() for c in table.columns]))
    tabrix.write_rows(sheet, rows, **kwargs)
    return sheet


def as_frame(book, frame, name="frame", **kwargs):
    sheet = book.add_sheet(name)
    n = tabrix.write_frame(sheet, frame, **kwargs)
    return sheet, n


def test_polars_frame_lands_as_its_rows_would(book):
    pl = pytest.importorskip("polars")
    df = pl.DataFrame({
        "text": ["007", "TRUE", None, "Итого ✓", "a text longer than twelve bytes"],
        "int": [1, None, -(2**31), 2**31, 2**62],
        "small": pl.Series([1, 2, None, -3, 127], dtype=pl.Int8),
        "unsigned": pl.Series([0, 2**32 - 1, None, 7, 2**64 - 1], dtype=pl.UInt64),
        "float": [1.5, None, float("nan"), -0.0, 1e300],
        "bool": [True, False, None, True, False],
        "when": [dt.datetime(2024, 2, 29, 23, 59, 58, 123456), None, dt.datetime(1, 1, 1),
                 dt.datetime(1969, 12, 31, 23, 59, 59, 999999), dt.datetime(9999, 12, 31)],
        "day": [dt.date(2024, 3, 5), None, dt.date(1, 1, 1), dt.date(1969, 12, 31), dt.date(9999, 12, 31)],
        "nothing": [None] * 5,
        "category": pl.Series(["x", "y", None, "x", "z"], dtype=pl.Categorical),
        "money": [D("1.25"), None, D("-3.50"), D("123456789012345678.99"), D("0.01")],
    })
    frame, n = as_frame(book, df)
    assert n == 6
    rows = book.add_sheet("rows")
    tabrix.write_rows(rows, [tuple(df.columns)] + list(df.iter_rows()))
    assert snapshot(frame) == snapshot(rows)
    assert frame.cell(1, 1).data_type == "s" and frame.cell(2, 1).value == "007"


def test_pandas_frame_lands_cell_for_cell(book):
    pd = pytest.importorskip("pandas")
    df = pd.DataFrame({
        "code": ["007", None, "x"],
        "n": pd.array([1, None, 2**40], dtype="Int64"),
        "price": [2.5, float("nan"), 0.1],
        "ok": [True, False, True],
        "at": pd.to_datetime([dt.datetime(2024, 1, 2, 3, 4, 5, 250000), None, dt.datetime(1960, 6, 7)]),
        "cat": pd.Categorical(["a", "b", None]),
    })
    frame, n = as_frame(book, df, row=3, col=2)
    assert n == 4
    assert [(c.letter, c.value, c.data_type) for c in frame.cells] == [
        ("B3", "code", "s"), ("C3", "n", "s"), ("D3", "price", "s"), ("E3", "ok", "s"), ("F3", "at", "s"),
        ("G3", "cat", "s"),
        ("B4", "007", "s"), ("C4", "1", "n"), ("D4", "2.5", "n"), ("E4", "true", "b"),
        ("F4", "2024-01-02 03:04:05.250", "d"), ("G4", "a", "s"),
        ("E5", "false", "b"), ("G5", "b", "s"),
        ("B6", "x", "s"), ("C6", "1099511627776", "n"), ("D6", "0.1", "n"), ("E6", "true", "b"),
        ("F6", "1960-06-07 00:00:00", "d"),
    ]


def grid():
    """Columns of every type that has a cell kind, with nulls, extremes and odd values."""
    return pa.table({
        "i8": pa.array([-128, 127, None, 0], pa.int8()),
        "u8": pa.array([0, 255, None, 1], pa.uint8()),
        "i16": pa.array([-(2**15), 2**15 - 1, None, 0], pa.int16()),
        "u16": pa.array([0, 2**16 - 1, None, 1], pa.uint16()),
        "i32": pa.array([-(2**31), 2**31 - 1, None, 0], pa.int32()),
        "u32": pa.array([0, 2**32 - 1, None, 2**31], pa.uint32()),
        "i64": pa.array([-(2**63), 2**63 - 1, None, 2**53 + 1], pa.int64()),
        "u64": pa.array([0, 2**64 - 1, None, 2**63], pa.uint64()),
        "f32": pa.array([0.1, -1.5, None, float("inf")], pa.float32()),
        "f64": pa.array([0.1, -0.0, None, 5e-324], pa.float64()),
        "bool": pa.array([True, False, None, True]),
        "utf8": pa.array(["007", "", None, "ünïcödé text beyond twelve"], pa.string()),
        "large": pa.array(["TRUE", "x" * 100, None, "1e3"], pa.large_string()),
        "view": pa.array(["short", "a string view longer than 12", None, "ж" * 20], pa.string_view()),
        "dict": pa.array(["x", None, "y", "x"]).dictionary_encode(),
        "date32": pa.array([dt.date(1970, 1, 1), dt.date(1, 1, 1), None, dt.date(9999, 12, 31)], pa.date32()),
        "date64": pa.array([dt.date(2024, 2, 29), dt.date(1969, 12, 31), None, dt.date(1, 1, 1)], pa.date64()),
        "ts_s": pa.array([0, -1, None, 253402300799], pa.timestamp("s")),
        "ts_ms": pa.array([1, -1, None, 1709251199999], pa.timestamp("ms")),
        "ts_us": pa.array([1, -1, None, -62135596800000000], pa.timestamp("us")),
        "dec": pa.array([D("1.10"), D("-12345678901234567890.1234567890"), None, D("0")], pa.decimal128(38, 10)),
        "dec256": pa.array([D("1e60"), D("-3.14159"), None, D("9" * 70)], pa.decimal256(76, 5)),
        "null": pa.array([None] * 4, pa.null()),
    })


def test_every_type_lands_as_its_python_value_would(book):
    table = grid()
    frame, n = as_frame(book, table)
    assert n == 5
    assert snapshot(frame) == snapshot(as_rows(book, table))


def test_half_floats_and_nanosecond_timestamps(book):
    np = pytest.importorskip("numpy")
    halves = np.array([0.5, 65504, 2**-24, -np.inf, 1 / 3], np.float16)
    table = pa.table({
        "half": pa.array(halves),
        "ns": pa.array([1, -1, 1_500_000_000, 10**18, 0], pa.timestamp("ns")),
    })
    frame, _ = as_frame(book, table, header=False)
    want = book.add_sheet("want")
    for r, h in enumerate(halves, start=1):
        want.cell(r, 1).set_value_number(float(h))
    assert [f for f in snapshot(frame) if f[1] == 1] == snapshot(want)
    assert [c.value for c in frame.cells if c.column == 2] == [
        "1970-01-01 00:00:00.000000001", "1969-12-31 23:59:59.999999999", "1970-01-01 00:00:01.500",
        "2001-09-09 01:46:40", "1970-01-01 00:00:00"]


def test_timestamps_and_dates_match_python_datetime_arithmetic(book):
    rng = random.Random(5)
    epoch = dt.datetime(1970, 1, 1)
    lo, hi = dt.datetime(1, 1, 1) - epoch, dt.datetime(9999, 12, 31, 23, 59, 59) - epoch
    span_us = (lo // dt.timedelta(microseconds=1), hi // dt.timedelta(microseconds=1))
    columns, want = {}, {}
    for unit, per_second in [("s", 1), ("ms", 1000), ("us", 10**6)]:
        values = [rng.randrange(*span_us) // (10**6 // per_second) for _ in range(2000)]
        values += [0, -1, 1]
        columns[unit] = pa.array(values, pa.timestamp(unit))
        want[unit] = [epoch + dt.timedelta(seconds=v / per_second) if per_second == 1
                      else epoch + dt.timedelta(microseconds=v * (10**6 // per_second)) for v in values]
    days = [rng.randrange(lo.days, hi.days) for _ in range(2003)]
    columns["date32"] = pa.array(days, pa.int32()).cast(pa.date32())
    want["date32"] = [epoch + dt.timedelta(days=d) for d in days]
    sheet, _ = as_frame(book, pa.table(columns), header=False)
    ref = book.add_sheet("ref")
    tabrix.write_rows(ref, zip(*want.values()))
    assert snapshot(sheet) == snapshot(ref)


def test_decimals_round_as_python_floats_do(book):
    rng = random.Random(14)
    for bits, precision, make in [(128, 38, pa.decimal128), (256, 76, pa.decimal256)]:
        for scale in (0, 2, 17, precision - 1, -5):
            values = []
            for _ in range(60):
                # pyarrow itself refuses long values at a negative scale
                digits = rng.randint(1, precision if scale >= 0 else 18)
                v = rng.randrange(10 ** (digits - 1), 10**digits) * rng.choice([1, -1])
                values.append(D(f"{v}E{-scale}"))
            table = pa.table({"d": pa.array(values, make(precision, scale))})
            sheet = book.add_sheet(f"d{bits}_{scale}")
            tabrix.write_frame(sheet, table, header=False)
            got = [c.value for c in sheet.cells]
            ref = book.add_sheet(f"r{bits}_{scale}")
            for r, v in enumerate(values, start=1):
                ref.cell(r, 1).set_value_number(float(v))
            assert got == [c.value for c in ref.cells], (bits, scale)


def test_chunked_and_sliced_streams(book):
    rng = random.Random(3)
    chunks = []
    for k in range(4):
        n = rng.randint(0, 3000)
        chunks.append(pa.record_batch({
            "s": pa.array([None if rng.random() < 0.2 else f"w{k}.{i}" for i in range(n)]),
            "v": pa.array([None if rng.random() < 0.2 else f"view {i} of chunk {k}" for i in range(n)],
                          pa.string_view()),
            "b": pa.array([None if rng.random() < 0.3 else rng.random() < 0.5 for i in range(n)]),
            "x": pa.array([rng.randrange(-(2**40), 2**40) for _ in range(n)], pa.int64()),
        }))
    table = pa.Table.from_batches(chunks)
    for piece in [table, table.slice(5, 4000), table.slice(1), pa.Table.from_batches([chunks[1].slice(3, 50)])]:
        frame, n = as_frame(book, piece, name=f"f{id(piece)}", row=2)
        assert n == piece.num_rows + 1
        assert snapshot(frame) == snapshot(as_rows(book, piece, name=f"r{id(piece)}", row=2))


def test_a_sliced_struct_with_null_rows(book):
    """A stream of struct arrays: the struct's offset applies to its fields, and a null struct
    entry is a row without cells."""
    structs = pa.StructArray.from_arrays(
        [pa.array([1, 2, 3, 4, 5]), pa.array(["a", "b", None, "d", "e"])], names=["n", "s"],
        mask=pa.array([False, False, True, False, False]))
    sheet, n = as_frame(book, pa.chunked_array([structs.slice(1, 3), structs.slice(4)]))
    assert n == 5
    assert [(c.letter, c.value) for c in sheet.cells] == [
        ("A1", "n"), ("B1", "s"), ("A2", "2"), ("B2", "b"), ("A4", "4"), ("B4", "d"), ("A5", "5"), ("B5", "e")]


def test_other_producers_and_placement(book):
    pl = pytest.importorskip("polars")
    series = pl.Series("amount", [1, None, 3])
    sheet, n = as_frame(book, series, col=4)
    assert n == 4
    assert [(c.letter, c.value) for c in sheet.cells] == [("D1", "amount"), ("D2", "1"), ("D4", "3")]
    batch = pa.record_batch({"a": [1, 2]})
    sheet, n = as_frame(book, batch, name="rb", header=False, row=7)
    assert n == 2 and [(c.letter, c.value) for c in sheet.cells] == [("A7", "1"), ("A8", "2")]
    empty, n = as_frame(book, pa.table({"a": pa.array([], pa.int64())}), name="empty")
    assert n == 1 and [c.value for c in empty.cells] == ["a"]
    none, n = as_frame(book, pa.table({"a": pa.array([], pa.int64())}), name="none", header=False)
    assert n == 0 and none.cells == []


def test_nulls_leave_existing_cells_and_values_overwrite_in_place(book):
    sheet = book.add_sheet("s")
    kept = sheet.cell(2, 1, "kept")
    kept.style = "k"
    old = sheet.cell(2, 2, "old")
    old.formula = "A1"
    old.style = "o"
    tabrix.write_frame(sheet, pa.table({"a": [None], "b": [5]}))
    assert (kept.value, kept.style) == ("kept", "k")
    assert (old.value, old.data_type, old.formula, old.style) == ("5", "n", None, "o")


@pytest.mark.parametrize(
    ("column", "words"),
    [
        (pa.array([dt.datetime(2024, 1, 1)], pa.timestamp("us", tz="UTC")), "time zone 'UTC'"),
        (pa.array([b"\x00"], pa.binary()), "binary data"),
        (pa.array([[1]]), "lists"),
        (pa.array([{"a": 1}]), "structs"),
        (pa.array([dt.time(1, 2)]), "times of day"),
        (pa.array([dt.timedelta(1)]), "durations"),
    ],
)
def test_a_column_without_a_cell_kind_names_the_column_and_writes_nothing(book, column, words):
    table = pa.table({"fine": ["a"], "bad one": column})
    sheet = book.add_sheet("s")
    with pytest.raises(TypeError, match=rf"column 2 \('bad one'\).*{words}"):
        tabrix.write_frame(sheet, table)
    assert sheet.cells == []


def offsets(*values):
    return pa.py_buffer(b"".join(v.to_bytes(4, "little") for v in values))


def malformed():
    """(a good column, one of the same type with a fault in its second or first row, the words
    of the message)."""
    long_view = pa.array(["a string view longer than 12", "ok"], pa.string_view())
    views = bytearray(long_view.buffers()[1].to_pybytes())
    views[8:12] = (7).to_bytes(4, "little")  # the first view's data buffer does not exist
    return {
        "offsets run backwards": (
            pa.array(["a", "b"]),
            pa.Array.from_buffers(pa.string(), 2, [None, offsets(0, 3, 1), pa.py_buffer(b"abc")]),
            "sheet row 5: the string offsets run backwards"),
        "not UTF-8": (
            pa.array(["a", "b"]),
            pa.Array.from_buffers(pa.string(), 2, [None, offsets(0, 1, 3), pa.py_buffer(b"a\xff\xfe")]),
            "sheet row 5: the text is not valid UTF-8"),
        "index outside the dictionary": (
            pa.DictionaryArray.from_arrays(pa.array([0, 1], pa.int8()), pa.array(["x", "y"])),
            pa.DictionaryArray.from_arrays(pa.array([0, 5], pa.int8()), pa.array(["x", "y"]), safe=False),
            "sheet row 5: a dictionary index lies outside the dictionary"),
        "view outside its buffers": (
            pa.array(["a", "b"], pa.string_view()),
            pa.Array.from_buffers(pa.string_view(), 2, [None, pa.py_buffer(bytes(views)), long_view.buffers()[2]]),
            "sheet row 4: a string view points outside its data buffers"),
    }


@pytest.mark.parametrize("case", list(malformed()))
def test_malformed_data_is_refused_before_anything_is_written(book, case):
    good, bad, words = malformed()[case]
    ok = pa.array(["a", "b"])
    batches = [pa.record_batch([ok, good], names=["a", "b"]), pa.record_batch([ok, bad], names=["a", "b"])]
    stream = CountingStream(pa.RecordBatchReader.from_batches(batches[0].schema, batches))
    sheet = book.add_sheet("s")
    with pytest.raises(ValueError, match=rf"column 2 \('b'\), {words}"):
        tabrix.write_frame(sheet, stream)
    assert sheet.cells == []
    assert stream.balanced() and stream.given["array"] == 2


def test_every_struct_is_released_once_on_success_and_on_each_failure(book):
    table = pa.Table.from_batches([pa.record_batch({"a": [1, 2]}), pa.record_batch({"a": [3]})])
    sheet = book.add_sheet("s")
    ok = CountingStream(table)
    assert tabrix.write_frame(sheet, ok) == 4
    assert ok.balanced() and ok.given == {"schema": 1, "array": 2}

    failing = CountingStream(table, fail_next_at=1)
    with pytest.raises(RuntimeError, match="while giving a batch .*: the source went away"):
        tabrix.write_frame(book.add_sheet("t"), failing)
    assert failing.balanced() and failing.given == {"schema": 1, "array": 1}

    no_schema = CountingStream(table, fail_schema=True)
    with pytest.raises(RuntimeError, match="while giving its schema"):
        tabrix.write_frame(book.add_sheet("u"), no_schema)
    assert no_schema.balanced() and no_schema.given == {"schema": 0, "array": 0}

    zoned = CountingStream(pa.table({"t": pa.array([0], pa.timestamp("s", tz="Europe/Paris"))}))
    with pytest.raises(TypeError, match="time zone"):
        tabrix.write_frame(book.add_sheet("v"), zoned)
    assert zoned.balanced()

    far = CountingStream(table)
    with pytest.raises(OverflowError):
        tabrix.write_frame(book.add_sheet("w"), far, row=2**32 - 3)
    assert far.balanced() and far.given["array"] == 2


def test_coordinates_beyond_the_sheet_write_nothing(book):
    sheet = book.add_sheet("s")
    table = pa.table({"a": [1, 2], "b": [3, 4]})
    with pytest.raises(OverflowError, match="beyond the last row"):
        tabrix.write_frame(sheet, table, row=2**32 - 2)
    with pytest.raises(OverflowError, match="beyond the last column"):
        tabrix.write_frame(sheet, table, col=65535)
    assert sheet.cells == []
    assert tabrix.write_frame(sheet, table, row=2**32 - 3, col=65534) == 3
    assert [(c.row, c.column) for c in sheet.cells][-1] == (2**32 - 1, 65535)


class Fake:
    def __init__(self, result):
        self.result = result

    def __arrow_c_stream__(self, requested_schema=None):
        return self.result


def test_objects_without_a_stream(book):
    sheet = book.add_sheet("s")
    with pytest.raises(TypeError, match="'list' offers no Arrow stream"):
        tabrix.write_frame(sheet, [1, 2])
    with pytest.raises(TypeError, match="gave a 'int', not an Arrow stream capsule"):
        tabrix.write_frame(sheet, Fake(5))
    capsule = pa.table({"a": [1]}).__arrow_c_stream__()
    assert tabrix.write_frame(sheet, Fake(capsule)) == 2
    with pytest.raises(ValueError, match="consumed already"):
        tabrix.write_frame(sheet, Fake(capsule))
    with pytest.raises(TypeError):
        tabrix.write_frame(sheet, pa.table({"a": [1]}), header=1)  # type: ignore[arg-type]
