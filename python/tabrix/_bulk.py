"""Bulk writing into a sheet: rows of Python values and data frames (Arrow streams).

Both functions run natively (``tabrix._native``); these wrappers give them their keyword-only
parameters.
"""

from __future__ import annotations

import importlib
from typing import Any, Iterable, Sequence

# The extension registers its private module in sys.modules when it is imported.
_native: Any = importlib.import_module("tabrix._native")

__all__ = ["write_rows", "write_frame"]


def write_rows(sheet: Any, rows: Iterable[Sequence[Any]], *, row: int = 1, col: int = 1) -> int:
    """Write ``rows`` into ``sheet``: item j of row i goes to (row + i, col + j).

    ``rows`` is any iterable of sequences: a list of tuples, a generator, an ``sqlite3`` or
    other DB-API cursor, ``polars.DataFrame.iter_rows()``. Values are stored by their Python
    type, never read from text: ``str`` as text exactly as given ("007" and "TRUE" stay texts),
    ``bool`` a boolean, ``int`` an integer within the signed 32-bit range and a number beyond
    it, ``float`` and ``decimal.Decimal`` a number, a naive ``datetime.datetime`` a date-time
    and a ``datetime.date`` its midnight. ``None`` (and pandas' ``NaT``) makes no cell and
    leaves a cell already there as it is. Each stored cell is what the ``Cell.set_value_*`` methods (or, for text, the text
    kind) would store: a cell already there keeps its style and hidden value, and loses its
    formula.

    A value of any other type, or an aware datetime, is a ``TypeError`` naming its row, column
    and type, raised before anything of its row is written; the rows before it stay written.
    Python code that runs while writing (a generator, a cursor) sees every earlier row in the
    sheet. Returns the number of rows written.
    """
    return _native.write_rows(sheet, rows, row, col)


def write_frame(sheet: Any, frame: Any, *, row: int = 1, col: int = 1, header: bool = True) -> int:
    """Write a data frame into ``sheet``: frame row i, column j to (row + 1 + i, col + j).

    ``frame`` is anything that offers an Arrow stream (``__arrow_c_stream__``): a polars or
    pandas (2.2 and later) DataFrame, a pyarrow Table or RecordBatch, a DuckDB result, or a
    single column (a polars Series). It is read natively, column by column, with no Python
    object per cell. With ``header`` the column names go to ``row`` as texts and the data starts
    one row below; without it the data starts at ``row``.

    Integers within the signed 32-bit range become integers, other integers, floats and
    decimals numbers; booleans booleans; strings (also dictionary-encoded ones, such as
    categoricals) texts exactly as given; dates and timestamps without a time zone date-times.
    Nulls make no cell. A column of any other type (binary, lists, structs, times of day,
    durations) or of timestamps with a time zone is a ``TypeError`` naming the column. The whole
    stream is read and checked before anything is written: an error writes nothing.

    Returns the number of sheet rows covered: the frame's rows, plus one for the header.
    """
    return _native.write_frame(sheet, frame, row, col, header)
