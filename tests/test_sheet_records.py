"""The records a sheet makes live in memory of the sheet's own, given back whole when the sheet
goes, without reading them. What must still hold: a Cell held after its sheet and book are gone
reads and writes as before; a record the sheet stops filing (a deleted row, a shifted copy)
goes while the sheet lives, and its place is reused without disturbing any other record; a
copy of a sheet keeps the records it shares; and no record or text store outlives its last
handle."""

import ctypes
import gc
import os
import random
import subprocess
import sys
import threading

import pytest

import tabrix
from tabrix import _testing

LONG = "a text longer than a record holds inline, "


def fill(sheet, rows, cols=4, tag=""):
    """Every kind of content a record can hold, by column: short text, long text (the sheet's
    text store), a text past the store's largest block (heap), a number with a formula and a
    style (extras)."""
    for r in range(1, rows + 1):
        for c in range(1, cols + 1):
            kind = c % 4
            if kind == 1:
                sheet.cell(r, c, f"w{r}{tag}")
            elif kind == 2:
                sheet.cell(r, c, f"{LONG}{r}{tag}")
            elif kind == 3:
                sheet.cell(r, c, f"{r}{tag}:" + "x" * 700)
            else:
                cell = sheet.cell(r, c, f"{r}.25")
                cell.formula = f"=A{r}*2{tag}"
                cell.style = f"style {r}"


def content(cell):
    return (cell.row, cell.column, cell.value, cell.data_type, cell.formula, cell.style)


def expected(r, c, tag=""):
    kind = c % 4
    if kind == 1:
        return (r, c, f"w{r}{tag}", "s", None, None)
    if kind == 2:
        return (r, c, f"{LONG}{r}{tag}", "s", None, None)
    if kind == 3:
        return (r, c, f"{r}{tag}:" + "x" * 700, "s", None, None)
    return (r, c, f"{r}.25", "f", f"=A{r}*2{tag}", f"style {r}")


@pytest.fixture
def nothing_left():
    """Asserts after the test that every record and text store it made is gone."""
    gc.collect()
    cells, stores = _testing.live_cells(), _testing.live_text_stores()
    yield
    gc.collect()
    assert (_testing.live_cells(), _testing.live_text_stores()) == (cells, stores)


def test_held_cells_outlive_their_book_and_stay_writable(nothing_left):
    book = tabrix.Book()
    sheet = book.add_sheet("S")
    fill(sheet, 3000)
    held = [sheet.cell(r, c) for r in (1, 2, 1500, 2999, 3000) for c in (1, 2, 3, 4)]
    del book, sheet
    gc.collect()
    assert [content(x) for x in held] == [expected(x.row, x.column) for x in held]
    # Writes into records whose sheet is gone: every kind of storage, made afresh.
    for i, cell in enumerate(held):
        cell.value = f"{LONG}{i}" if i % 2 else f"{i}:" + "y" * 900
        cell.formula = f"=B{i}"
    assert [(x.value, x.formula) for x in held] == [
        (f"{LONG}{i}" if i % 2 else f"{i}:" + "y" * 900, f"=B{i}") for i in range(len(held))
    ]
    del held[::2]
    gc.collect()
    assert [x.value for x in held] == [f"{LONG}{i}" for i in range(1, 20, 2)]


@pytest.mark.parametrize("held_at_drop", [0, 1, 5000])
def test_cells_taken_and_dropped_by_the_thousand_leave_nothing_behind(nothing_left, held_at_drop):
    """Cell objects of one sheet are made and dropped in waves of thousands (new records, found
    ones, held together and one at a time) while the sheet lives; then the sheet goes, with some
    of them still held, which keep their records readable; once they go too, nothing is left."""
    book = tabrix.Book()
    sheet = book.add_sheet("S")
    for wave in range(3):
        held = [sheet.cell(r, c, f"{wave}:{r}:{c}") for r in range(1, 1001) for c in (1, 2, 3, 4, 5)]
        assert held[-1].value == f"{wave}:1000:5"
        del held
        for r in range(1, 1001):
            assert sheet.cell(r, 3).value == f"{wave}:{r}:3"
    kept = [sheet.cell(r, c) for r in range(1, 1001) for c in (1, 2, 3, 4, 5)][:held_at_drop]
    del book, sheet
    gc.collect()
    assert [x.value for x in kept] == [f"2:{i // 5 + 1}:{i % 5 + 1}" for i in range(held_at_drop)]
    del kept


def test_deleted_records_go_while_the_sheet_lives_and_their_places_are_reused(nothing_left):
    """Rows are deleted and written again many times over: each deleted record goes at once
    (the live count follows the table), a deleted record still held reads what it held, and
    records made in the freed places never show another's content."""
    rng = random.Random(11)
    book = tabrix.Book()
    sheet = book.add_sheet("S")
    base = _testing.live_cells()
    fill(sheet, 400)
    kept = []
    for step in range(60):
        r = rng.randint(1, 400)
        gone = sheet.cell(r, 2)
        if step % 3 == 0:
            kept.append((gone, content(gone)))
        sheet.delete_rows(r, 1)
        del gone
        # The shifted rows are rewritten at their old places, so the sheet again reads as filled.
        fill(sheet, 400, tag="")
        gc.collect()
        assert _testing.live_cells() == base + 400 * 4 + len(kept)
    assert [content(sheet.cell(r, c)) for r in range(1, 401) for c in range(1, 5)] == [
        expected(r, c) for r in range(1, 401) for c in range(1, 5)
    ]
    assert [content(cell)[2:] for cell, _ in kept] == [was[2:] for _, was in kept]
    del kept
    gc.collect()
    assert _testing.live_cells() == base + 400 * 4


def test_a_copy_keeps_the_records_it_shares_after_the_source_goes(nothing_left):
    book = tabrix.Book()
    sheet = book.add_sheet("S")
    fill(sheet, 2000)
    other = tabrix.Book()
    copy = other.copy_sheet(sheet)
    copy.cell(1, 2, f"{LONG}changed")  # a shared record, written through the copy
    held = sheet.cell(1500, 2)
    sheet.delete_rows(1, 10)  # shifted records get copies: the copy's table still files the old
    assert (held.row, sheet.cell(1490, 2).value) == (1500, f"{LONG}1500")
    fill(copy, 5, tag="+")  # new records of the copy's own, beside the shared ones
    del book, sheet
    gc.collect()
    rows = [1, 6, 7, 1999, 2000]
    want = [expected(r, c, "+" if r <= 5 else "") for r in rows for c in range(1, 5)]
    assert [content(copy.cell(r, c)) for r in rows for c in range(1, 5)] == want
    assert content(held) == expected(1500, 2)
    del other
    gc.collect()
    assert content(copy.cell(2000, 4)) == expected(2000, 4)
    del copy, held


def test_cells_dropped_by_other_threads_go_with_the_sheet_or_its_next_record(nothing_left):
    """Handles dropped on threads other than the one that writes the sheet: the records a
    deletion left to them go, and their places are reused by the writing thread."""
    book = tabrix.Book()
    sheet = book.add_sheet("S")
    fill(sheet, 1000)
    for round_ in range(5):
        held = [sheet.cell(r, c) for r in range(1, 201) for c in range(1, 5)]
        sheet.delete_rows(1, 200)
        chunks = [held[i::4] for i in range(4)]
        del held
        threads = [threading.Thread(target=chunk.clear) for chunk in chunks]
        del chunks
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        fill(sheet, 1000, tag=str(round_))
    assert content(sheet.cell(1000, 4)) == expected(1000, 4, "4")
    del book, sheet


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_a_forked_child_reads_writes_and_drops_the_parents_books():
    code = """
import os, sys
sys.path.insert(0, os.path.dirname(os.path.abspath(sys.argv[1])))
import gc, tabrix
from tabrix import _testing
from test_sheet_records import fill, content, expected
book = tabrix.Book(); sheet = book.add_sheet("S"); fill(sheet, 3000)
held = sheet.cell(2500, 2)
pid = os.fork()
if pid == 0:
    base = _testing.live_cells()
    sheet.delete_rows(1, 100)
    ok = content(held) == (2400, 2, expected(2500, 2)[2], "s", None, None)
    fill(sheet, 3000, tag="c")
    ok = ok and content(held) == expected(2400, 2, "c")
    ok = ok and content(sheet.cell(3000, 4)) == expected(3000, 4, "c")
    del book, sheet, held
    gc.collect()
    os._exit(0 if ok and _testing.live_cells() < base else 1)
_, status = os.waitpid(pid, 0)
assert os.waitstatus_to_exitcode(status) == 0
assert content(held) == expected(2500, 2)
"""
    run = [sys.executable, "-c", code, __file__]
    r = subprocess.run(run, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr


MALLINFO2 = "arena ordblks smblks hblks hblkhd usmblks fsmblks uordblks fordblks keepcost"


class _MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in MALLINFO2.split()]


def heap_in_use():
    """Bytes the C allocator has handed out and not taken back (the engine's heap blocks among
    them), or None where the C library cannot say."""
    try:
        mallinfo2 = ctypes.CDLL(None).mallinfo2
    except (AttributeError, OSError):
        return None
    mallinfo2.restype = _MallInfo2
    info = mallinfo2()
    return info.uordblks + info.hblkhd


def test_records_left_to_handles_free_what_they_hold_when_their_sheet_goes(nothing_left):
    """Deleted records still held when the deletion runs go with their last handle; when no new
    record follows before the sheet goes, the sheet's drop frees their texts and formulas. A
    round that lost even one such record's text would lose 700 bytes: 2 MiB over the rounds."""
    if heap_in_use() is None:
        pytest.skip("needs mallinfo2")

    def round_():
        book = tabrix.Book()
        sheet = book.add_sheet("S")
        fill(sheet, 8)
        held = [sheet.cell(r, c) for r in range(1, 9) for c in (4, 3)]
        sheet.delete_rows(1, 8)
        del held, book, sheet

    for _ in range(300):
        round_()
    gc.collect()
    before = heap_in_use()
    for _ in range(3000):
        round_()
    gc.collect()
    assert heap_in_use() - before < 256 * 1024
