"""Search worksheets that Python has already loaded.

A [`Finder`][tabrix.readable.Finder] copies loaded worksheets once into read-only snapshots
([`ReadableSheet`][tabrix.readable.ReadableSheet] of
[`ReadableCell`][tabrix.readable.ReadableCell]s); their searches then run on a pool of worker
threads with the interpreter lock released, so other Python threads keep running. The
module-level `find_*` functions run the same searches over any sequence of `ReadableCell`s,
in the order given.

A source sheet is any object (or dict) with `name`, `sheet_state`, `merge_cells` (None or
`(start_row, end_row, start_col, end_col)` tuples) and a `cells` attribute: a list of objects
(or dicts) with `row`, `column`, `value` (str or None), `formula` (str or None) and
`data_type` (str; `'s'` keeps the value as text, any other code types it as
[`Sheet.cell`][tabrix.Sheet.cell] does). [`tabrix.sources.from_openpyxl`][tabrix.sources.from_openpyxl]
makes such sheets from an openpyxl workbook.

Every search compares display texts, and its pattern is literal text: `'a.c'` finds `'xa.cy'`
but not `'abc'`; `find_*_by_str` compares whole texts with white space around both ignored.
Only [`Finder.find_sheet_by_regex`][tabrix.readable.Finder.find_sheet_by_regex] takes a real
regular expression.
"""

from collections.abc import Sequence
from typing import Any, Never, Self, final

__all__ = [
    "Finder",
    "ReadableSheet",
    "ReadableCell",
    "create_finder",
    "find_cell_by_coords",
    "find_value_by_coords",
    "find_cell_by_regex",
    "find_cell_by_str",
    "find_cell_by_letter",
    "find_cells_by_regex",
    "find_cells_by_str",
    "find_cells_for_rows_by_regex",
    "find_cells_for_cols_by_regex",
    "find_cells_multi_regex",
    "find_cells_between_regex",
    "find_cells_range_rows",
    "find_cells_range_cols",
    "find_values_by_col_rows",
    "find_values_by_row_cols",
]

@final
class Finder:
    """Snapshots of loaded worksheets, and the choice of the sheets to search.

    `Finder(sheets)` copies every source sheet of `sheets`, a list of source sheets (see the
    module's description), in order; later changes to the source objects do not reach the
    snapshots. The finder never changes afterwards, so any number of threads may use it at
    once.

    Raises:
        TypeError: `sheets` is not a list.
        PanicException: A source sheet or cell lacks a field or has one of the wrong type
            (see [`tabrix`][tabrix]); no finder is made.

    Example:
        ```python
        finder = readable.Finder(sources.from_openpyxl(openpyxl.load_workbook("report.xlsx")))
        sheet = finder.find_sheet_by_name("Report")
        ```
    """

    def __new__(cls, sheets: list[Any]) -> Self: ...
    @property
    def sheets(self) -> list[ReadableSheet]:
        """Every sheet, in the order of the list the finder was made from."""

    def get_sheet_index(self, idx: int) -> ReadableSheet | None:
        """The sheet at a 0-based position (no counting from the end: -1 finds nothing).

        Raises:
            TypeError: `idx` is not an integer.
            OverflowError: `idx` is outside the signed 32-bit range.
        """

    def get_sheets_without_names(self, name_list: Sequence[str]) -> list[ReadableSheet]:
        """Every sheet whose name is not in `name_list`, in finder order.

        Args:
            name_list: Names compared exactly (case-sensitive); a list or tuple, not a str.

        Raises:
            TypeError: `name_list` is a str or not a sequence of str.
        """

    def get_sheets_with_names(self, name_list: Sequence[str]) -> list[ReadableSheet]:
        """Every sheet whose name is in `name_list`, in finder order (not the list's order).

        Args:
            name_list: Names compared exactly (case-sensitive); a list or tuple, not a str.

        Raises:
            TypeError: `name_list` is a str or not a sequence of str.

        Example:
            `finder.get_sheets_with_names(["North", "South"])`
        """

    def find_sheet_by_name(self, name: str) -> ReadableSheet | None:
        """The first sheet whose name equals `name` exactly (case-sensitive, untrimmed).

        Raises:
            TypeError: `name` is not a str.
        """

    def find_sheet_by_regex(self, pattern: str) -> ReadableSheet | None:
        """The first sheet whose name contains a match of a regular expression.

        Args:
            pattern: A regular expression (look-around and back-references included),
                unanchored: `'^Rep'` anchors to the start of the name.

        Returns:
            The first matching sheet in finder order, or None.

        Raises:
            TypeError: `pattern` is not a str.
            PanicException: The pattern does not compile (see [`tabrix`][tabrix]).

        Example:
            `finder.find_sheet_by_regex("^Rep")`
        """

@final
class ReadableSheet:
    """A read-only snapshot of one worksheet, from a [`Finder`][tabrix.readable.Finder];
    the class has no constructor.

    Its searches release the interpreter lock and return cells in row-major order. A
    `ReadableSheet` stays valid after its finder is gone.
    """

    def __new__(cls, *, _no_constructor: Never) -> Self: ...
    @property
    def name(self) -> str:
        """The sheet's name."""

    @property
    def sheet_state(self) -> str:
        """The sheet state text, as the source gave it."""

    @property
    def max_row(self) -> int:
        """The largest row number of any cell, or 0 without cells."""

    @property
    def max_column(self) -> int:
        """The largest column number of any cell, or 0 without cells."""

    @property
    def cells(self) -> list[ReadableCell]:
        """All cells, in row-major order."""

    @property
    def merge_cells(self) -> list[tuple[int, int, int, int]]:
        """The merged ranges as `(start_row, end_row, start_col, end_col)`, in source order."""

    def get_value_cell(self, row: int, col: int) -> str:
        """The display text of the cell at a position, or `''` when there is none."""

    def get_cells_by_range(
        self,
        start_row: int | None = None,
        end_row: int | None = None,
        start_col: int | None = None,
        end_col: int | None = None,
    ) -> list[ReadableCell]:
        """The cells inside a rectangle, all bounds included, in row-major order.

        Args:
            start_row: First row; 1 when None.
            end_row: Last row; 1048576 when None.
            start_col: First column; 1 when None.
            end_col: Last column; 16384 when None.
        """

    def find_cell_by_regex(self, regex: str) -> ReadableCell | None:
        """The first cell whose display text contains `regex` as literal text, or None.

        Raises:
            RuntimeError: The text is too large for the pattern engine.

        Example:
            `sheet.find_cell_by_regex("Total")`
        """

    def find_cell_by_str(self, value: str) -> ReadableCell | None:
        """The first cell whose display text equals `value`, white space around both ignored."""

    def find_cell_by_coords(self, row: int, col: int) -> ReadableCell | None:
        """The cell at a position, or None."""

    def find_cell_by_letter(self, letter: str) -> ReadableCell | None:
        """The cell at an A1 reference (`'B3'`, `'b3'`, `'$B$3'`), or None.

        Raises:
            PanicException: `letter` is not an A1 reference (see [`tabrix`][tabrix]).
        """

    def find_cells_by_regex(self, regex: str) -> list[ReadableCell]:
        """Every cell whose display text contains `regex` as literal text.

        Raises:
            RuntimeError: The text is too large for the pattern engine.

        Example:
            `[c.letter for c in sheet.find_cells_by_regex("North")]`
        """

    def find_cells_by_str(self, value: str) -> list[ReadableCell]:
        """Every cell whose display text equals `value`, white space around both ignored."""

    def find_cells_for_rows_by_regex(self, regex: str, col_stop: int) -> list[ReadableCell]:
        """Every cell containing `regex` (literal text) in the columns up to `col_stop`, included.

        Raises:
            RuntimeError: The text is too large for the pattern engine.
        """

    def find_cells_for_cols_by_regex(self, regex: str, row_stop: int) -> list[ReadableCell]:
        """Every cell containing `regex` (literal text) in the rows up to `row_stop`, included.

        Raises:
            RuntimeError: The text is too large for the pattern engine.
        """

    def find_cells_multi_regex(self, before_regex: str, after_regex: str) -> list[ReadableCell]:
        """The cells that open and close pairs: one containing `before_regex`, then the next
        containing `after_regex`, and so on; an open pair at the end lists its opener.

        Raises:
            RuntimeError: A text is too large for the pattern engine.
        """

    def find_cells_between_regex(self, before_regex: str, after_regex: str) -> list[ReadableCell]:
        """Every cell of the rows from the first `before_regex` cell to the next `after_regex`
        cell, both rows included (to the last row when no closer follows).

        Raises:
            RuntimeError: A text is too large for the pattern engine.
        """

    def find_cells_range_rows(self, start_row: int, end_row: int) -> list[ReadableCell]:
        """Every cell with `start_row <= row <= end_row`."""

    def find_cells_range_cols(self, start_col: int, end_col: int) -> list[ReadableCell]:
        """Every cell with `start_col <= column <= end_col`."""

    def find_values_by_col_rows(self, col: int, rows: Sequence[int]) -> list[str]:
        """The display texts of the cells in column `col` whose row is in `rows`.

        Returns:
            The texts in row order (not the order of `rows`); rows without a cell give
            nothing.

        Raises:
            TypeError: `rows` is a str or not a sequence of integers.

        Example:
            `sheet.find_values_by_col_rows(2, [5, 2])` gives the texts of B2 and B5.
        """

    def find_values_by_row_cols(self, row: int, cols: Sequence[int]) -> list[str]:
        """The display texts of the cells in row `row` whose column is in `cols`, in column
        order; columns without a cell give nothing.

        Raises:
            TypeError: `cols` is a str or not a sequence of integers.
        """

    def find_value_by_coords(self, row: int, col: int) -> str | None:
        """The display text of the cell at a position, or None when there is none."""

@final
class ReadableCell:
    """One cell of a snapshot; read-only, from a
    [`ReadableSheet`][tabrix.readable.ReadableSheet] or a search. The class has no constructor.
    """

    def __new__(cls, *, _no_constructor: Never) -> Self: ...
    @property
    def row(self) -> int:
        """The row number."""

    @property
    def column(self) -> int:
        """The column number."""

    @property
    def letter(self) -> str:
        """The A1 reference, such as `'B3'`."""

    @property
    def value(self) -> str:
        """The display text of the value (`'1.5'`, `'true'`, `'2024-03-05 14:30:00'`)."""

    @property
    def formula(self) -> str | None:
        """The formula text as the source gave it, or None."""

    @property
    def style(self) -> str | None:
        """Always None: snapshots keep no styles."""

    @property
    def data_type(self) -> str:
        """The data type code, exactly as the source gave it."""

    @property
    def is_formula(self) -> bool:
        """Whether a formula is present and the data type is `'f'`."""

    @property
    def is_value_bool(self) -> bool:
        """Whether the value is a boolean."""

    @property
    def is_value_numeric(self) -> bool:
        """Whether the value is a floating-point number (an integer gives False)."""

    @property
    def is_value_integer(self) -> bool:
        """Whether the value is a 32-bit integer."""

    @property
    def is_value_datetime(self) -> bool:
        """Whether the value is a date-time."""

    @property
    def is_value_empty(self) -> bool:
        """Whether the value is empty."""

_Cells = Sequence[ReadableCell]

def create_finder(sheets: list[Any]) -> Finder:
    """Make a [`Finder`][tabrix.readable.Finder], as `Finder(sheets)` does; the interpreter
    lock is released while the finished snapshots are gathered.

    Raises:
        TypeError: `sheets` is not a list.
        PanicException: A source sheet or cell lacks a field or has one of the wrong type.
    """

def find_cell_by_coords(row: int, col: int, cells: _Cells) -> ReadableCell | None:
    """The first of `cells` at a position, or None.

    Args:
        row: The row number.
        col: The column number.
        cells: `ReadableCell`s, searched in the order given.
    """

def find_value_by_coords(row: int, col: int, cells: _Cells) -> str | None:
    """The display text of the first of `cells` at a position, or None."""

def find_cell_by_regex(regex: str, cells: _Cells) -> ReadableCell | None:
    """The first of `cells` whose display text contains `regex` as literal text, or None.

    Raises:
        RuntimeError: The text is too large for the pattern engine.
        TypeError: `cells` is not a sequence of `ReadableCell`.

    Example:
        `readable.find_cell_by_regex("Total", sheet.cells[100:])`
    """

def find_cell_by_str(value: str, cells: _Cells) -> ReadableCell | None:
    """The first of `cells` whose display text equals `value`, white space around both
    ignored, or None."""

def find_cell_by_letter(letter: str, cells: _Cells) -> ReadableCell | None:
    """The first of `cells` at an A1 reference, or None.

    Raises:
        PanicException: `letter` is not an A1 reference (see [`tabrix`][tabrix]).
    """

def find_cells_by_regex(regex: str, cells: _Cells) -> list[ReadableCell]:
    """Those of `cells` whose display text contains `regex` as literal text, in the order given.

    Raises:
        RuntimeError: The text is too large for the pattern engine.

    Example:
        `readable.find_cells_by_regex("1250", sheet.cells)`
    """

def find_cells_by_str(value: str, cells: _Cells) -> list[ReadableCell]:
    """Those of `cells` whose display text equals `value`, white space around both ignored."""

def find_cells_for_rows_by_regex(regex: str, col_stop: int, cells: _Cells) -> list[ReadableCell]:
    """Those of `cells` in the columns up to `col_stop` (included) that contain `regex`.

    Raises:
        RuntimeError: The text is too large for the pattern engine.
    """

def find_cells_for_cols_by_regex(regex: str, row_stop: int, cells: _Cells) -> list[ReadableCell]:
    """Those of `cells` in the rows up to `row_stop` (included) that contain `regex`.

    Raises:
        RuntimeError: The text is too large for the pattern engine.
    """

def find_cells_multi_regex(before_regex: str, after_regex: str, cells: _Cells) -> list[ReadableCell]:
    """The cells that open and close pairs, walking `cells` in the order given; as
    [`ReadableSheet.find_cells_multi_regex`][tabrix.readable.ReadableSheet.find_cells_multi_regex].

    Raises:
        RuntimeError: A text is too large for the pattern engine.
    """

def find_cells_between_regex(before_regex: str, after_regex: str, cells: _Cells) -> list[ReadableCell]:
    """Those of `cells` in the rows spanned by the first pair; as
    [`ReadableSheet.find_cells_between_regex`][tabrix.readable.ReadableSheet.find_cells_between_regex].
    A closer above its opener gives an empty list.

    Raises:
        RuntimeError: A text is too large for the pattern engine.
    """

def find_cells_range_rows(start_row: int, end_row: int, cells: _Cells) -> list[ReadableCell]:
    """Those of `cells` with `start_row <= row <= end_row`, in the order given."""

def find_cells_range_cols(start_col: int, end_col: int, cells: _Cells) -> list[ReadableCell]:
    """Those of `cells` with `start_col <= column <= end_col`, in the order given."""

def find_values_by_col_rows(col: int, rows: Sequence[int], cells: _Cells) -> list[str]:
    """The display texts of those of `cells` in column `col` whose row is in `rows`, in the
    order of `cells`.

    Raises:
        TypeError: `rows` is a str or not a sequence of integers.
    """

def find_values_by_row_cols(row: int, cols: Sequence[int], cells: _Cells) -> list[str]:
    """The display texts of those of `cells` in row `row` whose column is in `cols`, in the
    order of `cells`.

    Raises:
        TypeError: `cols` is a str or not a sequence of integers.
    """
