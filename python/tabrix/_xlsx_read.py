"""Reading .xlsx and .xlsm files straight into a ``tabrix.readable.Finder``.

``read(path_or_file, *, sheets=None)`` returns a ``Finder`` of the workbook's worksheets, in
workbook order (chart sheets hold no cells and are left out). Each cell holds what
``tabrix.sources.from_openpyxl`` gives for the same file loaded by openpyxl, with the cached
values of formula cells (see that module for the text and data type of every kind of value);
each sheet carries its name, its state and its merged ranges.

The file is read, inflated and parsed by the engine with the interpreter lock released; a file
object's bytes are read first. A damaged, truncated, encrypted or hostile file raises
``ValueError`` naming the file and what is wrong (``OSError`` when the file cannot be opened);
nothing partial is returned.
"""

from __future__ import annotations

import os
from collections.abc import Iterable
from typing import IO, Any

import tabrix.readable

from . import _native  # type: ignore[attr-defined]

__all__ = ["read"]


def read(
    path_or_file: str | os.PathLike[str] | bytes | IO[bytes],
    *,
    sheets: Iterable[str] | None = None,
) -> tabrix.readable.Finder:
    """The worksheets of an .xlsx or .xlsm file as a ``Finder``.

    ``path_or_file``: a path, or a binary file object (its bytes are read from where it stands).
    ``sheets``: names of the worksheets to take, in the order given (default: every worksheet,
    in workbook order); an unknown name raises ``KeyError``.
    """
    names: list[str] | None = None
    if sheets is not None:
        if isinstance(sheets, (str, bytes)):
            raise TypeError("sheets must be a list of sheet names, not a str")
        names = list(sheets)
        for name in names:
            if not isinstance(name, str):
                raise TypeError(f"sheet names must be str, not {type(name).__name__}")
    source: Any
    if hasattr(path_or_file, "read"):
        data = path_or_file.read()  # type: ignore[union-attr]
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError(f"the file must be opened in binary mode (read() gave {type(data).__name__})")
        label = getattr(path_or_file, "name", None)
        source, label = bytes(data), label if isinstance(label, str) else "<file>"
    else:
        path = os.fsdecode(os.fspath(path_or_file))  # type: ignore[arg-type]
        source, label = path, path
    finder: tabrix.readable.Finder = _native.read_xlsx(source, names, label)
    return finder
