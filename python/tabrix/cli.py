"""The ``tabrix`` command line (also ``python -m tabrix``).

``tabrix grep [OPTIONS] PATTERN FILE.xlsx...`` (or ``-e PATTERN`` one or more times)
    Print every cell whose display text contains PATTERN (a literal text, not a regular
    expression; ``-x`` for equality after trimming white space; ``-i`` to ignore case; with
    several ``-e`` a cell matching any of them), one line per cell::

        FILE:SHEET!A1<TAB>display text

    Tabs, line breaks and backslashes inside the fields are written as ``\\t``, ``\\n``, ``\\r``
    and ``\\\\``, so every match is exactly one line. ``--json`` writes one JSON object per match
    instead: ``{"file", "sheet", "cell", "row", "column", "value"}``. As grep does: ``-c``
    prints ``FILE:COUNT`` per file, ``-l`` the names of the files with a match, ``-q`` nothing
    (the exit status says it all; the first match ends the run), and ``--color`` highlights the
    matches (``auto``, the default, on a terminal only).

    ``--sheet REGEX`` keeps every sheet whose name contains a match of the regular expression
    (Python's ``re`` syntax, unanchored; ``^``/``$`` anchor to the name). Unlike
    ``Finder.find_sheet_by_regex``, which picks the first such sheet, all of them are searched,
    and sheets left out are never parsed. ``--rows A:B`` and ``--cols A:B`` keep only matches
    inside those bands (inclusive; either end may be left open, columns may be letters).

    Files are opened read-only with cached formula values, so a formula cell is found by the
    value it showed when the file was last saved. When standard error is a terminal and a file
    takes more than a second to read, a line there says which file is being read. Exit status:
    0 when a cell was found, 1 when none was, 2 when a file could not be read, an argument was
    wrong or an optional dependency is missing (files that can be read are still searched).

``tabrix render DOC.json OUT.xlsx [--styles STYLES.json]``
    Write a workbook JSON document (as ``Book.to_json`` makes it) to an .xlsx file.
"""

from __future__ import annotations

import argparse
import contextlib
import functools
import json
import os
import re
import sys
import threading
from collections.abc import Callable, Generator, Iterator, Sequence
from typing import Any, TextIO

import tabrix
import tabrix.readable

__all__ = ["main"]

PROG = "tabrix"
_MAX_ROW = 2**32 - 1
_MAX_COL = 2**16 - 1
# Seconds a file may take to read before a progress line names it on a terminal.
PROGRESS_AFTER = 1.0
# Optional dependencies and the extra that installs each.
_EXTRAS = {"openpyxl": "sources"}


class CommandError(Exception):
    """A failure reported as one line, ``tabrix: error: ...``, with exit status 2."""


def _error(message: str) -> None:
    print(f"{PROG}: error: {message}", file=sys.stderr)


# --- argument types ---------------------------------------------------------------------------


def _column_number(text: str) -> int:
    if text.isdigit():
        return int(text)
    letters = text.upper()
    if not letters.isascii() or not letters.isalpha() or len(letters) > 3:
        raise ValueError(text)
    number = 0
    for letter in letters:
        number = number * 26 + ord(letter) - ord("A") + 1
    return number


def _band(convert: Callable[[str], int], limit: int, what: str) -> Callable[[str], tuple[int, int]]:
    """An argparse type reading 'A:B', 'A:', ':B' or 'N' into inclusive bounds."""

    def read(text: str) -> tuple[int, int]:
        first, sep, last = (part.strip() for part in text.partition(":"))
        try:
            if sep:
                low = convert(first) if first else 0
                high = convert(last) if last else limit
            else:
                low = high = convert(first)
            if low < 0 or high < 0:
                raise ValueError(text)
        except ValueError:
            raise argparse.ArgumentTypeError(
                f"expected {what} as A:B, A:, :B or N, got {text!r}"
            ) from None
        if low > limit or high > limit:
            raise argparse.ArgumentTypeError(f"{what} beyond {limit} in {text!r}")
        return low, high

    return read


def _sheet_pattern(text: str) -> re.Pattern[str]:
    try:
        return re.compile(text)
    except re.error as exc:
        raise argparse.ArgumentTypeError(f"invalid regular expression {text!r}: {exc}") from None


# --- output -----------------------------------------------------------------------------------

_ESCAPES = str.maketrans({"\\": "\\\\", "\t": "\\t", "\n": "\\n", "\r": "\\r"})


def _field(text: str) -> str:
    """The text with the characters that would break a line of output written as escapes."""
    if "\\" in text or "\t" in text or "\n" in text or "\r" in text:
        return text.translate(_ESCAPES)
    return text


def _utf8(stream: TextIO) -> bool:
    return (getattr(stream, "encoding", None) or "").lower().replace("-", "") == "utf8"


# grep's default colours: file names magenta, separators cyan, positions green, matches bold red.
_FILE, _SEP, _WHERE, _MATCH, _END = "\x1b[35m", "\x1b[36m", "\x1b[32m", "\x1b[01;31m", "\x1b[m"


def _use_color(when: str, stream: TextIO) -> bool:
    if when == "auto":
        isatty = getattr(stream, "isatty", None)
        return bool(isatty and isatty()) and os.environ.get("TERM") != "dumb" and (
            "NO_COLOR" not in os.environ
        )
    return when == "always"


def _paint(color: str, text: str, on: bool) -> str:
    return f"{color}{text}{_END}" if on and text else text


def _highlight(text: str, spans: list[tuple[int, int]]) -> str:
    """The text as one escaped field with the given spans painted as matches."""
    parts, at = [], 0
    for start, end in spans:
        parts.append(_field(text[at:start]))
        parts.append(_paint(_MATCH, _field(text[start:end]), True))
        at = end
    parts.append(_field(text[at:]))
    return "".join(parts)


# --- grep -------------------------------------------------------------------------------------


_WORKBOOK_SUFFIXES = (".xlsx", ".xlsm", ".xltx", ".xltm")


def _open_workbook(path: str) -> Callable[[re.Pattern[str] | None], tabrix.readable.Finder]:
    """A reader of one file: given a sheet-name pattern (or None for all), the worksheets whose
    names match it, read natively; sheets left out are never parsed."""
    from tabrix import _native  # type: ignore[attr-defined]
    from tabrix._xlsx_read import read

    if not os.path.exists(path):
        raise CommandError(f"{path}: no such file")
    if os.path.isdir(path):
        raise CommandError(f"{path}: is a directory")
    suffix = os.path.splitext(path)[1]
    if suffix.lower() not in _WORKBOOK_SUFFIXES:
        ending = f"file name ends in {suffix!r}" if suffix else "file name without a suffix"
        raise CommandError(f"{path}: not an .xlsx workbook ({ending})")

    def sheets(sheet: re.Pattern[str] | None) -> tabrix.readable.Finder:
        try:
            names = None
            if sheet is not None:
                names = [name for name in _native.xlsx_sheet_names(path, path) if sheet.search(name)]
            return read(path, sheets=names)
        except OSError as exc:
            raise CommandError(f"{path}: {exc.strerror or exc}") from None
        except ValueError as exc:  # the message names the file and what is wrong with it
            reason = str(exc).removeprefix(f"{path}: ")
            if reason.startswith("not an .xlsx workbook") or reason.startswith("encrypted"):
                raise CommandError(f"{path}: {reason}") from None
            raise CommandError(f"{path}: not a readable .xlsx workbook ({reason})") from None

    return sheets


def _reason(exc: BaseException) -> str:
    lines = str(exc).strip().splitlines()
    return lines[0] if lines else type(exc).__name__


class _Matcher:
    """Which cells of a sheet match the patterns, and where in a text the matches lie.

    One case-sensitive pattern is searched by the sheet's own search; several patterns, or
    ``-i``, filter the sheet's cells with one regular expression of the escaped patterns
    (longest first, so a highlighted match is the longest one that starts there).
    """

    def __init__(self, patterns: list[str], exact: bool, ignore_case: bool) -> None:
        self.patterns = patterns
        self.exact = exact
        self.ignore_case = ignore_case
        flags = re.IGNORECASE if ignore_case else 0
        wanted = sorted({p.strip() if exact else p for p in patterns}, key=len, reverse=True)
        self.regex = re.compile("|".join(re.escape(p) for p in wanted), flags)

    def cells(self, sheet: tabrix.readable.ReadableSheet) -> list[tabrix.readable.ReadableCell]:
        if len(self.patterns) == 1 and not self.ignore_case:
            if self.exact:
                return sheet.find_cells_by_str(self.patterns[0])
            return sheet.find_cells_by_regex(self.patterns[0])
        if self.exact:
            return [c for c in sheet.cells if self.regex.fullmatch(c.value.strip())]
        return [c for c in sheet.cells if self.regex.search(c.value)]

    def spans(self, text: str) -> list[tuple[int, int]]:
        if self.exact:
            inner = text.strip()
            start = len(text) - len(text.lstrip())
            return [(start, start + len(inner))] if inner else []
        return [m.span() for m in self.regex.finditer(text) if m.end() > m.start()]


class _Progress:
    """A line on standard error naming the file being read, shown only on a terminal and only
    once one step of reading has taken longer than PROGRESS_AFTER seconds; erased when the
    step ends, before any match is printed."""

    def __init__(self, enabled: bool, total: int) -> None:
        self.enabled = enabled
        self.total = total

    @contextlib.contextmanager
    def reading(self, path: str, number: int) -> Iterator[None]:
        if not self.enabled:
            yield
            return
        lock = threading.Lock()
        state = {"done": False, "shown": False}

        def show() -> None:
            with lock:
                if not state["done"]:
                    sys.stderr.write(f"\r{PROG}: reading [{number}/{self.total}] {path} ...")
                    sys.stderr.flush()
                    state["shown"] = True

        timer = threading.Timer(PROGRESS_AFTER, show)
        timer.daemon = True
        timer.start()
        try:
            yield
        finally:
            timer.cancel()
            with lock:
                state["done"] = True
                if state["shown"]:
                    sys.stderr.write("\r\x1b[K")
                    sys.stderr.flush()


def _search(
    args: argparse.Namespace, path: str, matcher: _Matcher, reading: Callable[[], Any]
) -> Generator[tuple[str, tabrix.readable.ReadableCell], None, None]:
    """(sheet name, cell) of every match in one file, in sheet order then row-major order.

    The chosen sheets are read at once by the native reader, then searched one by one.
    ``reading()`` wraps the step that reads the file (for the progress line).
    """
    with reading():
        finder = _open_workbook(path)(args.sheet)
    for sheet in finder.sheets:
        name = sheet.name
        for cell in matcher.cells(sheet):
            if args.rows is not None and not args.rows[0] <= cell.row <= args.rows[1]:
                continue
            if args.cols is not None and not args.cols[0] <= cell.column <= args.cols[1]:
                continue
            yield name, cell


def _grep(args: argparse.Namespace) -> int:
    if args.patterns is None:
        if not args.operands:
            raise CommandError("grep needs a PATTERN (or -e PATTERN) and at least one FILE")
        patterns, files = [args.operands[0]], args.operands[1:]
    else:
        patterns, files = args.patterns, args.operands
    if not files:
        raise CommandError("grep needs at least one FILE")
    out = sys.stdout
    if not args.json and hasattr(out, "reconfigure"):
        out.reconfigure(errors="backslashreplace")
    ascii_json = not _utf8(out)
    color = not args.json and _use_color(args.color, out)
    matcher = _Matcher(patterns, args.exact, args.ignore_case)
    isatty = getattr(sys.stderr, "isatty", None)
    progress = _Progress(not args.quiet and bool(isatty and isatty()), len(files))
    sep = _paint(_SEP, ":", color)
    total = 0
    failed = False
    for number, path in enumerate(files, 1):
        count = 0
        try:
            found = _search(args, path, matcher, functools.partial(progress.reading, path, number))
            with contextlib.closing(found):
                for sheet_name, cell in found:
                    count += 1
                    if args.quiet:
                        return 0
                    if args.files_with_matches:
                        break
                    if args.count:
                        continue
                    if args.json:
                        record = {
                            "file": path,
                            "sheet": sheet_name,
                            "cell": cell.letter,
                            "row": cell.row,
                            "column": cell.column,
                            "value": cell.value,
                        }
                        out.write(json.dumps(record, ensure_ascii=ascii_json) + "\n")
                    else:
                        where = _paint(_WHERE, f"{_field(sheet_name)}!{cell.letter}", color)
                        text = cell.value
                        shown = _highlight(text, matcher.spans(text)) if color else _field(text)
                        out.write(f"{_paint(_FILE, _field(path), color)}{sep}{where}\t{shown}\n")
        except CommandError as exc:
            out.flush()
            _error(str(exc))
            failed = True
            continue
        total += count
        if args.files_with_matches and count:
            if args.json:
                out.write(json.dumps({"file": path}, ensure_ascii=ascii_json) + "\n")
            else:
                out.write(_paint(_FILE, _field(path), color) + "\n")
        elif args.count:
            if args.json:
                tally = {"file": path, "count": count}
                out.write(json.dumps(tally, ensure_ascii=ascii_json) + "\n")
            else:
                out.write(f"{_paint(_FILE, _field(path), color)}{sep}{count}\n")
    if failed:
        return 2
    return 0 if total else 1


# --- render -----------------------------------------------------------------------------------


def _read_json(path: str, what: str) -> dict[str, Any]:
    try:
        with open(path, encoding="utf-8") as stream:
            loaded = json.load(stream)
    except OSError as exc:
        raise CommandError(f"{path}: {exc.strerror or exc}") from None
    except (json.JSONDecodeError, UnicodeDecodeError) as exc:
        raise CommandError(f"{path}: not a JSON {what} ({exc})") from None
    if not isinstance(loaded, dict):
        raise CommandError(f"{path}: not a JSON {what} (a {type(loaded).__name__}, not an object)")
    return loaded


def _render(args: argparse.Namespace) -> int:
    document = _read_json(args.document, "document")
    styles = _read_json(args.styles, "style table") if args.styles is not None else None
    from tabrix import xlsx

    try:
        xlsx.write(document, args.output, styles=styles)
    except OSError as exc:  # the file could not be created or written
        raise CommandError(f"{args.output}: {exc.strerror or exc}") from None
    except (TypeError, ValueError, KeyError) as exc:  # what the document holds cannot be written
        raise CommandError(f"{args.document}: cannot render ({_reason(exc)})") from None
    return 0


# --- entry point ------------------------------------------------------------------------------


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=PROG,
        description="Search .xlsx files for cell texts; render workbook JSON documents to .xlsx.",
    )
    parser.add_argument("--version", action="version", version=f"{PROG} {tabrix.__version__}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND")

    grep = commands.add_parser(
        "grep",
        help="print the cells whose text contains PATTERN",
        usage="%(prog)s [options] PATTERN FILE...\n       %(prog)s [options] -e PATTERN... FILE...",
        description="Print every cell whose display text contains PATTERN (a literal text), "
        "as FILE:SHEET!CELL<TAB>TEXT. Exit status 0: found, 1: nothing found, 2: error.",
    )
    grep.add_argument(
        "operands", metavar="PATTERN FILE", nargs="*",
        help="literal text to look for (unless -e is given), then .xlsx workbooks",
    )
    grep.add_argument(
        "-e", "--regexp", dest="patterns", action="append", metavar="PATTERN",
        help="a literal text to look for; several -e find cells matching any of them",
    )
    grep.add_argument(
        "-x", "--exact", action="store_true",
        help="whole cell text equal to PATTERN (leading and trailing white space ignored)",
    )
    grep.add_argument(
        "-i", "--ignore-case", action="store_true", help="ignore the case of letters"
    )
    grep.add_argument(
        "--sheet", type=_sheet_pattern, metavar="REGEX",
        help="only sheets whose name contains a match of this regular expression",
    )
    grep.add_argument(
        "--rows", type=_band(int, _MAX_ROW, "rows"), metavar="A:B",
        help="only rows A to B (inclusive; A: and :B leave one end open)",
    )
    grep.add_argument(
        "--cols", type=_band(_column_number, _MAX_COL, "columns"), metavar="A:B",
        help="only columns A to B, as numbers or letters (B:D)",
    )
    what = grep.add_mutually_exclusive_group()
    what.add_argument(
        "-c", "--count", action="store_true", help="print only FILE:COUNT, the matches per file"
    )
    what.add_argument(
        "-l", "--files-with-matches", action="store_true",
        help="print only the names of files with a match",
    )
    what.add_argument(
        "-q", "--quiet", action="store_true",
        help="print nothing; the exit status says whether a cell was found",
    )
    grep.add_argument("--json", action="store_true", help="one JSON object per line")
    grep.add_argument(
        "--color", "--colour", choices=("auto", "always", "never"), default="auto",
        help="highlight matches: auto (the default) on a terminal only",
    )
    grep.set_defaults(run=_grep)

    render = commands.add_parser(
        "render",
        help="write a workbook JSON document to an .xlsx file",
        description="Write a workbook JSON document (as Book.to_json makes it) to an .xlsx file.",
    )
    render.add_argument("document", metavar="DOC.json")
    render.add_argument("output", metavar="OUT.xlsx")
    render.add_argument("--styles", metavar="STYLES.json", help="style table, a JSON object")
    render.set_defaults(run=_render)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    parser = _parser()
    args = parser.parse_args(argv)
    if args.command is None:
        parser.print_usage(sys.stderr)
        _error("a command is required (grep or render)")
        return 2
    run: Callable[[argparse.Namespace], int] = args.run
    try:
        return run(args)
    except CommandError as exc:
        _error(str(exc))
        return 2
    except ModuleNotFoundError as exc:
        top = (exc.name or "").partition(".")[0]
        if top not in _EXTRAS:
            raise
        _error(f"{args.command} needs {top}, which is not installed: "
               f"pip install 'tabrix[{_EXTRAS[top]}]'")
        return 2
    except BrokenPipeError:
        # The reader went away (``| head``): stop quietly, without a second error at exit.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 0
    except KeyboardInterrupt:
        return 130
