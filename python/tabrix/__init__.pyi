"""Build workbooks cell by cell and hand them over as one JSON document.

The write side of tabrix: a [`Book`][tabrix.Book] of [`Sheet`][tabrix.Sheet]s, each holding
[`Cell`][tabrix.Cell]s and [`Comment`][tabrix.Comment]s; [`Service`][tabrix.Service], a base
class for report services; the coordinate helpers; and the read-side submodule
[`tabrix.readable`][tabrix.readable].

Values are written as text and typed by one rule: `''` is empty, `'true'`/`'FALSE'` (any case)
a boolean, `'42'` a 32-bit integer, `'1.5'` or `'1e3'` a number, `'2024-03-05 14:30:00'` a
date-time, anything else text. Every value reads back as its display text (`'1.50'` reads
`'1.5'`, `True` reads `'true'`), and every search compares display texts.

Internal failures: an input that tabrix cannot read where no ordinary exception is defined (an
A1 reference such as `'1'` given to `find_cell_by_letter`, a source sheet that lacks a field or
has one of the wrong type, a sheet-name pattern that does not compile) raises
`PanicException`. It derives from `BaseException`, not `Exception`, so `except Exception`
does not catch it, and it is not importable from any module; a line naming the failure is also
written to standard error. Catch it through `BaseException` and check its name:

    try:
        sheet.find_cell_by_letter(reference)
    except BaseException as exc:
        if type(exc).__name__ != "PanicException":
            raise
        ...  # the reference could not be read
"""

import datetime
import decimal
from collections.abc import Iterable
from typing import Any, Final, Never, Protocol, Self, final

from typing_extensions import disjoint_base

from . import readable as readable

__version__: Final[str]
"""The version of tabrix, `'0.9.1'`."""
DEFAULT_ROW_HEIGHT: Final[float]
"""The height of a row that has none set, `20.0`."""
DEFAULT_COLUMN_WIDTH: Final[float]
"""The width of a column that has none set, `22.5`."""

__all__ = [
    "__version__",
    "Service",
    "Book",
    "Sheet",
    "Cell",
    "Comment",
    "version",
    "column_number_to_letter",
    "get_letter_coordinate",
    "DEFAULT_ROW_HEIGHT",
    "DEFAULT_COLUMN_WIDTH",
    "readable",
    "write_rows",
    "write_frame",
]

def version() -> str:
    """The version of tabrix, the same text as `__version__`.

    Example:
        `tabrix.version()` gives `'0.9.1'`.
    """

def column_number_to_letter(col: int) -> str:
    """The column letters of a column number (A = 1, Z = 26, AA = 27).

    Args:
        col: A column number from 0 to 65535; column 0 has no letters.

    Returns:
        One to four capital letters, or `''` for column 0.

    Raises:
        TypeError: `col` is not an integer.
        OverflowError: `col` is outside 0 to 65535.

    Example:
        `column_number_to_letter(28)` gives `'AB'`.
    """

def get_letter_coordinate(row: int, col: int) -> str:
    """The A1 reference of a row and a column: the column letters, then the row number.

    Args:
        row: A row number from 0 to 4294967295.
        col: A column number from 0 to 65535 (column 0 gives the row number alone).

    Returns:
        The reference, such as `'AA10'`.

    Raises:
        TypeError: An argument is not an integer.
        OverflowError: An argument is out of its range.

    Example:
        `get_letter_coordinate(10, 27)` gives `'AA10'`.
    """

# A value write_rows stores by its type (bool is an int, datetime.datetime a datetime.date).
_RowValue = str | int | float | decimal.Decimal | datetime.date | None

class _ArrowStream(Protocol):
    """Anything that offers an Arrow C stream: polars and pandas DataFrames, pyarrow Tables."""
    def __arrow_c_stream__(self, requested_schema: Any = None) -> object: ...

def write_rows(sheet: Sheet, rows: Iterable[Iterable[_RowValue]], *, row: int = 1, col: int = 1) -> int:
    """Write rows of Python values into a sheet, each value stored by its type.

    Item j of row i goes to (row + i, col + j). Values are never read from text: `str` is
    stored as text exactly (`'007'` and `'TRUE'` stay texts, data type `'s'`), `bool` as a
    boolean, `int` as an integer within the signed 32-bit range and as a number beyond it,
    `float` and `decimal.Decimal` as numbers, a naive `datetime.datetime` as a date-time and a
    `datetime.date` as its midnight. `None` makes no cell and leaves a cell already there as it
    is. Each cell is what the `Cell.set_value_*` methods would store: a cell already there
    keeps its style and hidden value and loses its formula. Python code that runs meanwhile (a
    generator, a cursor) sees every earlier row in the sheet.

    Args:
        sheet: The sheet to write into.
        rows: Any iterable of sequences: a list of tuples, a generator, an `sqlite3` or other
            DB-API cursor, `polars.DataFrame.iter_rows()`.
        row: The sheet row of the first row (keyword only).
        col: The sheet column of each row's first value (keyword only).

    Returns:
        The number of rows written.

    Raises:
        TypeError: A value of another type, or a datetime with a `tzinfo`; the message names
            its row, column and type. Nothing of that row is written; earlier rows stay.
        OverflowError: A row or column beyond 4294967295 or 65535, or an int too large for a
            number.

    Example:
        `write_rows(sheet, db.execute("SELECT id, name, price FROM product"), row=2)`
    """

def write_frame(sheet: Sheet, frame: _ArrowStream, *, row: int = 1, col: int = 1, header: bool = True) -> int:
    """Write a data frame into a sheet, read natively from its Arrow stream.

    Frame column j goes to sheet column col + j; with `header` the column names go to `row`
    as texts and the data starts one row below. Integers within the signed 32-bit range become
    integers, other integers, floats and decimals numbers; booleans booleans; strings (also
    dictionary-encoded ones, such as categoricals) texts exactly as given; dates and timestamps
    without a time zone date-times. Nulls make no cell. The whole stream is read and checked
    before anything is written, so an error writes nothing.

    Args:
        sheet: The sheet to write into.
        frame: Anything with `__arrow_c_stream__`: a polars or pandas (2.2 and later)
            DataFrame, a pyarrow Table or RecordBatch, a DuckDB result, a polars Series.
        row: The sheet row of the header (or of the first data row without one).
        col: The sheet column of the first frame column.
        header: Whether to write the column names.

    Returns:
        The number of sheet rows covered: the frame's rows, plus one for the header.

    Raises:
        TypeError: `frame` offers no Arrow stream, or a column holds a type no cell can hold
            (binary, lists, structs, times of day, durations) or timestamps with a time zone;
            the message names the column.
        ValueError: The stream's data breaks the Arrow format (offsets, UTF-8, indices).
        OverflowError: The frame would reach beyond row 4294967295 or column 65535.

    Example:
        `write_frame(sheet, polars.DataFrame({"a": [1, 2]}), row=3)` writes 'a' to A3, 1 and
        2 below it, and returns 3.
    """

@disjoint_base
class Service:
    """Base class for report services: a database connection and a workbook of its own.

    A service keeps the object given as `conn_db` and owns a workbook that no
    [`Book`][tabrix.Book] shares; the workbook's operations are its underscore members
    (`_add_sheet`, `_sheets`, ...). Subclasses override the two hooks
    [`summary_0`][tabrix.Service.summary_0] and [`_fmt_0`][tabrix.Service._fmt_0]. The
    constructor, `Service(conn_db)`, takes exactly one argument, any object (usually a
    database connection), and keeps it as it is: a subclass created with other arguments
    overrides `__new__` as well as `__init__`.

    Example:
        ```python
        class Sales(tabrix.Service):
            def summary_0(self, sheets, /, **kwargs):
                return len(sheets)

        report = Sales(connection)
        report._add_sheet("Sales")
        ```
    """

    def __new__(cls, conn_db: Any) -> Self: ...
    @property
    def _conn_db(self) -> Any:
        """The very object given to the constructor as `conn_db`."""

    @property
    def _sheets(self) -> list[Sheet]:
        """A new list of the service's sheets, in the order they were added."""

    def summary_0(self, sheets: list[Any], /, **kwargs: Any) -> Any:
        """Hook for subclasses: summarise the given sheets. tabrix never calls it itself.

        Args:
            sheets: A list (positional only).
            **kwargs: Any keyword arguments.

        Raises:
            NotImplementedError: Always, unless a subclass overrides it:
                "Method 'summary_0' is not implemented".
            TypeError: `sheets` is not a list.
        """

    def _fmt_0(self, **kwargs: Any) -> Any:
        """Hook for subclasses: format the report. tabrix never calls it itself.

        Args:
            **kwargs: Any keyword arguments (no positional ones).

        Raises:
            NotImplementedError: Always, unless a subclass overrides it:
                "Method 'fmt_0' is not implemented".
        """

    def _add_sheet(self, name: str, sheet_state: str = "visible") -> Sheet:
        """Append a new, empty sheet to the service's workbook; as
        [`Book.add_sheet`][tabrix.Book.add_sheet].

        Args:
            name: The sheet's name; not checked (empty and repeated names are kept).
            sheet_state: The sheet state, free text (`'visible'`, `'hidden'`, ...).

        Returns:
            The new sheet.

        Raises:
            TypeError: `name` or `sheet_state` is not a str.
        """

    def _copy_sheet(self, sheet: Sheet) -> Sheet:
        """Append a copy of a sheet to the service's workbook; as
        [`Book.copy_sheet`][tabrix.Book.copy_sheet].

        Args:
            sheet: A sheet of any book or service.

        Returns:
            The copy, named `'Sheet N'` where N is the new number of sheets.

        Raises:
            TypeError: `sheet` is not a `Sheet`.
        """

    def _get_sheet_index(self, idx: int) -> Sheet | None:
        """The sheet at a position of the service's workbook; as
        [`Book.get_sheet_index`][tabrix.Book.get_sheet_index].

        Args:
            idx: A 0-based position; negative positions find nothing.

        Returns:
            The sheet, or None.

        Raises:
            TypeError: `idx` is not an integer.
            OverflowError: `idx` is outside the signed 32-bit range.
        """

    def _get_sheet_name(self, name: str) -> Sheet | None:
        """The first sheet of the service's workbook with exactly this name; as
        [`Book.get_sheet_name`][tabrix.Book.get_sheet_name].

        Args:
            name: The name, compared case-sensitively and untrimmed.

        Returns:
            The sheet, or None.

        Raises:
            TypeError: `name` is not a str.
        """

    def to_json(self) -> str:
        """The service's workbook as one compact JSON document; as
        [`Book.to_json`][tabrix.Book.to_json].

        Raises:
            ValueError: The document cannot be written ("Failed to convert in JSON: ...").
        """

    def to_dict(self) -> dict[str, Any]:
        """The service's workbook as Python objects: `json.loads` of
        [`to_json`][tabrix.Service.to_json].

        Raises:
            ValueError: The document cannot be written.
        """

@final
class Book:
    """A workbook being built: an ordered list of sheets, handed over as one JSON document.

    `Book()` takes no arguments and starts with no sheets. Sheets are only ever appended;
    every lookup returns a new `Sheet` object over the same sheet, so edits through any of
    them show everywhere.

    Example:
        ```python
        book = tabrix.Book()
        book.add_sheet("Report").cell(1, 1, "Total")
        document = book.to_json()
        ```
    """

    def __new__(cls) -> Self: ...
    @property
    def sheets(self) -> list[Sheet]:
        """A new list of the book's sheets, in the order they were added."""

    def add_sheet(self, name: str, sheet_state: str = "visible") -> Sheet:
        """Append a new, empty sheet.

        Args:
            name: The sheet's name; not checked (empty and repeated names are kept).
            sheet_state: The sheet state, free text (`'visible'`, `'hidden'`, `'veryHidden'`).

        Returns:
            The new sheet, with default row height 20.0 and column width 22.5.

        Raises:
            TypeError: `name` or `sheet_state` is not a str (None included).

        Example:
            `book.add_sheet("Data", "hidden")`
        """

    def copy_sheet(self, sheet: Sheet) -> Sheet:
        """Append a copy of a sheet of this or any other book or service.

        The copy takes the state, merged ranges, row and column sizes, cells and comments.
        Cells and comments that exist at copy time are shared by both sheets (a value
        written through either shows in both); cells added later belong to one sheet only.

        Args:
            sheet: The sheet to copy.

        Returns:
            The copy, named `'Sheet N'` where N is the book's new number of sheets.

        Raises:
            TypeError: `sheet` is not a `Sheet`.
        """

    def get_sheet_index(self, idx: int) -> Sheet | None:
        """The sheet at a 0-based position.

        Args:
            idx: The position; there is no counting from the end, so -1 finds nothing.

        Returns:
            The sheet, or None when `idx` is negative or not below the number of sheets.

        Raises:
            TypeError: `idx` is not an integer.
            OverflowError: `idx` is outside the signed 32-bit range.
        """

    def get_sheet_name(self, name: str) -> Sheet | None:
        """The first sheet whose name equals `name` exactly (case-sensitive, untrimmed).

        Args:
            name: The name to look for.

        Returns:
            The earliest sheet of that name, or None.

        Raises:
            TypeError: `name` is not a str.
        """

    def to_json(self) -> str:
        """The whole workbook as one compact JSON document.

        The document is `{"sheets": [...]}`, each sheet with its name, state, merged
        ranges, cells in row-major order (typed values, formulas, styles, hidden values),
        row and column sizes and comments.

        Returns:
            The document text.

        Raises:
            ValueError: The document cannot be written ("Failed to convert in JSON: ...").

        Example:
            `json.loads(book.to_json())["sheets"][0]["name"]`
        """

    def to_dict(self) -> dict[str, Any]:
        """The workbook's document as Python objects: `json.loads(book.to_json())`.

        Raises:
            ValueError: The document cannot be written.
        """

@final
class Sheet:
    """One worksheet of a [`Book`][tabrix.Book]: its cells and its layout.

    Sheets come from [`Book.add_sheet`][tabrix.Book.add_sheet], `copy_sheet` and the
    lookups; the class has no constructor. Rows and columns are numbered as the caller gives
    them (usually from 1): rows 0 to 4294967295, columns 0 to 65535. Every search compares
    the display text of the cells' values, in row-major order, and treats its pattern as
    literal text (`'a.c'` finds `'xa.cy'`, not `'abc'`).
    """

    def __new__(cls, *, _no_constructor: Never) -> Self: ...
    name: str
    """The sheet's name; any text may be assigned."""
    @property
    def sheet_state(self) -> str:
        """The sheet state text (`'visible'` unless set otherwise)."""

    @property
    def max_row(self) -> int:
        """The largest row number of any cell, or 0 without cells."""

    @property
    def max_column(self) -> int:
        """The largest column number of any cell, or 0 without cells."""

    @property
    def cells(self) -> list[Cell]:
        """All cells, in row-major order (by row, then column)."""

    @property
    def merge_cells(self) -> list[tuple[int, int, int, int]]:
        """The merged ranges as `(start_row, end_row, start_col, end_col)`, in order added."""

    @property
    def comments(self) -> list[Comment]:
        """The comments, in the order added; changing one changes the sheet's."""

    def set_sheet_state(self, state: str) -> None:
        """Replace the sheet state with any text (`'visible'`, `'hidden'`, `'veryHidden'`).

        Raises:
            TypeError: `state` is not a str.
        """

    def add_merge_cells(self, start_row: int, end_row: int, start_col: int, end_col: int) -> None:
        """Record a range of cells to be merged; the numbers are stored as given, unchecked.

        Args:
            start_row: First row of the range.
            end_row: Last row of the range.
            start_col: First column of the range.
            end_col: Last column of the range.

        Raises:
            TypeError: An argument is not an integer.
            OverflowError: A row is outside 0 to 4294967295 or a column outside 0 to 65535.

        Example:
            `sheet.add_merge_cells(1, 1, 1, 3)` merges A1:C1.
        """

    def add_comment(self, row: int, col: int, text: str, author: str) -> None:
        """Attach a comment to a cell position; earlier comments there are kept.

        Args:
            row: Row of the commented cell (no cell needs to exist there).
            col: Column of the commented cell.
            text: The comment's body.
            author: The comment's author.

        Raises:
            TypeError: An argument has the wrong type.
            OverflowError: `row` or `col` is out of range.
        """

    def cell(self, row: int, col: int, value: str | None = None) -> Cell:
        """The cell at a position, created if absent; with a text, its value is set.

        The text is typed: `'42'` becomes an integer, `'1.5'` a number, `'true'` a boolean,
        `'2024-03-05 14:30:00'` a date-time, `''` empty, anything else text; the formula is
        cleared. Without a text (or with None) the value is left as it is and the data type
        becomes `'s'`.

        Args:
            row: Row number, 0 to 4294967295.
            col: Column number, 0 to 65535.
            value: The text to set, or None.

        Returns:
            The cell (a new `Cell` object over the one record at that position).

        Raises:
            TypeError: `value` is not a str or None, or a position is not an integer.
            OverflowError: `row` or `col` is out of range.

        Example:
            `sheet.cell(2, 3, "1250").value` gives `'1250'` with data type `'n'`.
        """

    def get_value_cell(self, row: int, col: int) -> str:
        """The display text of the cell at a position, or `''` when there is none.

        Raises:
            TypeError: A position is not an integer.
            OverflowError: `row` or `col` is out of range.
        """

    def delete_cols(self, idx: int, amount: int) -> None:
        """Delete the columns `idx` to `idx + amount - 1` and move the cells behind them left.

        Only cells move: merged ranges, comments and column widths stay where they are.
        A `Cell` object of a moved cell reports its new column.

        Args:
            idx: The first column to delete.
            amount: How many columns to delete; 0 changes nothing.

        Raises:
            TypeError: An argument is not an integer.
            OverflowError: An argument is outside 0 to 65535.
        """

    def delete_rows(self, idx: int, amount: int) -> None:
        """Delete the rows `idx` to `idx + amount - 1` and move the cells below them up.

        Only cells move: merged ranges, comments and row heights stay where they are.
        A `Cell` object of a moved cell reports its new row.

        Args:
            idx: The first row to delete.
            amount: How many rows to delete; 0 changes nothing.

        Raises:
            TypeError: An argument is not an integer.
            OverflowError: An argument is outside 0 to 4294967295.

        Example:
            With cells in rows 1 to 5, `sheet.delete_rows(2, 2)` leaves rows 1, 4, 5 as 1, 2, 3.
        """

    def set_height_row(self, row_num: int, val: float) -> None:
        """Set the height of a row (stored as given, unchecked).

        Raises:
            TypeError: `row_num` is not an integer or `val` not a number.
            OverflowError: `row_num` is out of range.
        """

    def set_hidden_row(self, row_num: int, val: bool) -> None:
        """Hide (True) or show (False) a row.

        Raises:
            TypeError: `row_num` is not an integer or `val` not a bool.
            OverflowError: `row_num` is out of range.
        """

    def set_width_column(self, col_num: int, val: float) -> None:
        """Set the width of a column (stored as given, unchecked).

        Raises:
            TypeError: `col_num` is not an integer or `val` not a number.
            OverflowError: `col_num` is out of range.
        """

    def set_hidden_column(self, col_num: int, val: bool) -> None:
        """Hide (True) or show (False) a column.

        Raises:
            TypeError: `col_num` is not an integer or `val` not a bool.
            OverflowError: `col_num` is out of range.
        """

    def get_height_by_row(self, row_num: int) -> float:
        """The height of a row: as set, or `DEFAULT_ROW_HEIGHT` (20.0)."""

    def get_hidden_by_row(self, row_num: int) -> bool:
        """Whether a row is hidden (False unless set)."""

    def get_width_by_column(self, col_num: int) -> float:
        """The width of a column: as set, or `DEFAULT_COLUMN_WIDTH` (22.5)."""

    def get_hidden_by_column(self, col_num: int) -> bool:
        """Whether a column is hidden (False unless set)."""

    def get_cells_by_range(
        self,
        start_row: int | None = None,
        end_row: int | None = None,
        start_col: int | None = None,
        end_col: int | None = None,
    ) -> list[Cell]:
        """The cells inside a rectangle, all bounds included, in row-major order.

        Args:
            start_row: First row; 1 when None.
            end_row: Last row; 1048576 when None.
            start_col: First column; 1 when None.
            end_col: Last column; 16384 when None.

        Returns:
            The cells within the bounds (row 0 and column 0 only when asked for).

        Raises:
            TypeError: A bound is not an integer or None.
            OverflowError: A bound is out of range.

        Example:
            `sheet.get_cells_by_range(start_row=2, end_col=3)`
        """

    def find_cell_by_regex(self, regex: str) -> Cell | None:
        """The first cell whose display text contains `regex` as literal text.

        Args:
            regex: The text to look for; despite the name not a regular expression.

        Returns:
            The first such cell in row-major order, or None.

        Raises:
            RuntimeError: The text is too large for the pattern engine.

        Example:
            `sheet.find_cell_by_regex("Total")`
        """

    def find_cell_by_str(self, value: str) -> Cell | None:
        """The first cell whose display text equals `value`, white space around both ignored.

        Args:
            value: The exact text (case-sensitive).

        Returns:
            The first such cell in row-major order, or None.
        """

    def find_cell_by_letter(self, letter: str) -> Cell | None:
        """The cell at an A1 reference (`'B3'`, `'b3'`, `'$B$3'`; text after the digits is ignored).

        Args:
            letter: One to three column letters followed by the row number.

        Returns:
            The cell there, or None.

        Raises:
            PanicException: `letter` is not an A1 reference (see the module's description).
        """

    def find_cells_by_regex(self, regex: str) -> list[Cell]:
        """Every cell whose display text contains `regex` as literal text, in row-major order.

        Raises:
            RuntimeError: The text is too large for the pattern engine.

        Example:
            `[c.letter for c in sheet.find_cells_by_regex("North")]`
        """

    def find_cells_by_str(self, value: str) -> list[Cell]:
        """Every cell whose display text equals `value`, white space around both ignored."""

    def find_cells_for_rows_by_regex(self, regex: str, col_stop: int) -> list[Cell]:
        """Every cell containing `regex` (literal text) in the columns up to `col_stop`.

        Args:
            regex: The text to look for.
            col_stop: The last column searched, included.

        Raises:
            RuntimeError: The text is too large for the pattern engine.
        """

    def find_cells_for_cols_by_regex(self, regex: str, row_stop: int) -> list[Cell]:
        """Every cell containing `regex` (literal text) in the rows up to `row_stop`.

        Args:
            regex: The text to look for.
            row_stop: The last row searched, included.

        Raises:
            RuntimeError: The text is too large for the pattern engine.
        """

    def find_cells_multi_regex(self, before_regex: str, after_regex: str) -> list[Cell]:
        """The cells that open and close pairs: one containing `before_regex`, then the next
        containing `after_regex`, and so on, in row-major order.

        While a pair is open, further `before_regex` cells are tested against `after_regex`
        only; an open pair at the end still lists its opener.

        Raises:
            RuntimeError: A text is too large for the pattern engine.
        """

    def find_cells_between_regex(self, before_regex: str, after_regex: str) -> list[Cell]:
        """Every cell of the rows from the first `before_regex` cell to the next `after_regex`
        cell, both rows included (to the last row when no closer follows).

        Raises:
            RuntimeError: A text is too large for the pattern engine.

        Example:
            `sheet.find_cells_between_regex("Start", "End")`
        """

    def find_cells_range_rows(self, start_row: int, end_row: int) -> list[Cell]:
        """Every cell with `start_row <= row <= end_row`, in row-major order."""

    def find_cells_range_cols(self, start_col: int, end_col: int) -> list[Cell]:
        """Every cell with `start_col <= column <= end_col`, in row-major order."""

    def find_value_by_coords(self, row: int, col: int) -> str | None:
        """The display text of the cell at a position, or None when there is none."""

@final
class Cell:
    """One cell of a [`Sheet`][tabrix.Sheet]: a typed value, a formula, a style, a hidden value.

    Cells come from [`Sheet.cell`][tabrix.Sheet.cell] and the sheet's searches; the class has
    no constructor. Each object is a view of the one record at that position.
    """

    def __new__(cls, *, _no_constructor: Never) -> Self: ...
    @property
    def row(self) -> int:
        """The row number (changes when rows above are deleted)."""

    @property
    def column(self) -> int:
        """The column number (changes when columns before are deleted)."""

    @property
    def letter(self) -> str:
        """The A1 reference, such as `'B3'`."""

    @property
    def data_type(self) -> str:
        """The data type code: `'s'` text, `'n'` number or integer, `'b'` boolean,
        `'d'` date-time, `'General'` empty, `'f'` after a formula was set."""

    @property
    def is_formula(self) -> bool:
        """Whether a formula is set and the data type is `'f'`."""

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

    @property
    def value(self) -> str:
        """The display text of the value; assigning a text types it and clears the formula.

        Numbers read back in their shortest form (`'1.5'`, `'1000'`), booleans as
        `'true'`/`'false'`, date-times as `'2024-03-05 14:30:00'`.

        Raises:
            TypeError: The assigned value is not a str (use the `set_value_*` methods).
        """

    @value.setter
    def value(self, value: str) -> None: ...
    @property
    def formula(self) -> str | None:
        """The formula text, or None; assigning one (the empty text too) sets the data type
        to `'f'` and keeps the value. The text is stored as written, never evaluated.

        Raises:
            TypeError: The assigned value is not a str.
        """

    @formula.setter
    def formula(self, value: str) -> None: ...
    @property
    def style(self) -> str | None:
        """The style name, or None; free text for the spreadsheet writer.

        Raises:
            TypeError: The assigned value is not a str.
        """

    @style.setter
    def style(self, value: str) -> None: ...
    @property
    def hidden_value(self) -> str | None:
        """Free text carried with the cell, or None; not interpreted.

        Raises:
            TypeError: The assigned value is not a str.
        """

    @hidden_value.setter
    def hidden_value(self, value: str) -> None: ...
    def set_value_number(self, value: float) -> None:
        """Set a floating-point value (data type `'n'`) and clear the formula.

        Raises:
            TypeError: `value` has no float conversion.
        """

    def set_value_integer(self, value: int) -> None:
        """Set a 32-bit integer value (data type `'n'`) and clear the formula.

        Raises:
            TypeError: `value` is not an integer.
            OverflowError: `value` is outside -2147483648 to 2147483647.
        """

    def set_value_bool(self, value: bool) -> None:
        """Set a boolean value (data type `'b'`) and clear the formula.

        Raises:
            TypeError: `value` is not a bool.
        """

    def set_value_datetime(self, value: datetime.datetime) -> None:
        """Set a date-time value (data type `'d'`) and clear the formula.

        Raises:
            TypeError: `value` is not a `datetime.datetime` without a time zone.

        Example:
            `cell.set_value_datetime(datetime.datetime(2026, 3, 5, 14, 30))`
        """

@final
class Comment:
    """A comment on a cell position of a [`Sheet`][tabrix.Sheet], from
    [`Sheet.comments`][tabrix.Sheet.comments]; the class has no constructor."""

    def __new__(cls, *, _no_constructor: Never) -> Self: ...
    author: str
    """The comment's author; may be assigned."""
    text: str
    """The comment's body; may be assigned."""
    @property
    def coordinate(self) -> tuple[int, int]:
        """`(row, column)` of the commented position."""

    @property
    def row(self) -> int:
        """The row of the commented position."""

    @property
    def column(self) -> int:
        """The column of the commented position."""
