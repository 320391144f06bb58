"""Long cell texts (past the 15 bytes a record holds inline) live in a store of their sheet that
is given back whole when the sheet goes: a record that outlives its sheet (a held Cell, a copy's
table) must keep its text, overwritten texts must come back intact whatever the sizes, and no
store may outlive its last text."""

import gc
import random

import pytest

import tabrix
from tabrix import _testing


def long_text(i, size=40):
    return (f"text {i} " * size)[: size + i % 7]


def write_cell(sheet, r, c, text):
    sheet.cell(r, c, text)


def write_value(sheet, r, c, text):
    sheet.cell(r, c).value = text


def write_row(sheet, r, c, text):
    tabrix.write_rows(sheet, [[text]], row=r, col=c)


@pytest.mark.parametrize("write", [write_cell, write_value, write_row])
def test_held_cells_keep_their_long_texts_after_the_book_goes(write):
    gc.collect()
    stores = _testing.live_text_stores()
    book = tabrix.Book()
    sheet = book.add_sheet("S")
    texts = {(r, c): long_text(r * 10 + c, 16 + (r * 37 + c) % 600) for r in range(1, 301) for c in range(1, 11)}
    for (r, c), t in texts.items():
        write(sheet, r, c, t)
    held = {k: sheet.cell(*k) for k in list(texts)[::7]}
    del book, sheet
    gc.collect()
    assert {k: cell.value for k, cell in held.items()} == {k: texts[k] for k in held}
    del held
    gc.collect()
    assert _testing.live_text_stores() == stores


def test_copies_and_shifted_cells_keep_the_texts_of_a_dropped_sheet():
    gc.collect()
    stores = _testing.live_text_stores()
    book = tabrix.Book()
    sheet = book.add_sheet("S")
    for r in range(1, 5001):
        sheet.cell(r, 1, long_text(r))
    copy = book.copy_sheet(sheet)
    held = sheet.cell(4000, 1)
    sheet.delete_rows(1, 10)  # the shifted records get copies: the copy still files the old ones
    copy.cell(2, 1, long_text(-2, 90))  # the copy writes into its own store
    del sheet, book
    gc.collect()
    assert held.value == long_text(4000)
    assert copy.get_value_cell(2, 1) == long_text(-2, 90)
    assert [copy.get_value_cell(r, 1) for r in (1, 3, 5000)] == [long_text(1), long_text(3), long_text(5000)]
    del copy, held
    gc.collect()
    assert _testing.live_text_stores() == stores


def test_overwritten_texts_of_every_size_read_back_as_written():
    """Blocks given back by overwrites are handed out again, by size class: a model of the sheet
    checks that no reused block still holds, or later corrupts, another cell's text."""
    rng = random.Random(5)
    book = tabrix.Book()
    sheet = book.add_sheet("S")
    model = {}
    for step in range(30_000):
        key = (rng.randint(1, 60), rng.randint(1, 10))
        size = rng.choice([3, 15, 16, 17, 31, 32, 33, 100, 511, 512, 513, 2000])
        text = (f"{step}:" + "x" * size)[:size] if size > 8 else f"w{step % 997}"[:size]
        if rng.random() < 0.3:
            tabrix.write_rows(sheet, [[text]], row=key[0], col=key[1])
        else:
            sheet.cell(*key, text)
        model[key] = text
    assert {k: sheet.get_value_cell(*k) for k in model} == model
    sheet.delete_rows(1, 30)
    shifted = {(r - 30, c): t for (r, c), t in model.items() if r > 30}
    assert {k: sheet.get_value_cell(*k) for k in shifted} == shifted
