import pathlib
import runpy

import pytest

import tabrix


@pytest.fixture
def book():
    return tabrix.Book()


@pytest.fixture
def sheet(book):
    return book.add_sheet("Data")


def run_example(name, out):
    """Runs examples/<name> as its command line would, writing into `out`; returns its globals."""
    module = runpy.run_path(str(pathlib.Path(__file__).resolve().parent.parent / "examples" / name))
    assert module["main"]([name, str(out)]) == 0
    return module
