"""`from tabrix import *` gives every listed name to a type checker; classes without a
constructor cannot be called (each ignore below must stay needed under --strict)."""

from tabrix import *  # noqa: F403
from tabrix.readable import *  # noqa: F403

book: Book = Book()  # noqa: F405
sheet: Sheet = book.add_sheet("Data")  # noqa: F405
finder: Finder = create_finder([])  # noqa: F405
letters: str = column_number_to_letter(3) + __version__  # noqa: F405


def no_constructors() -> None:
    Sheet()  # type: ignore[call-arg]  # noqa: F405
    Cell()  # type: ignore[call-arg]  # noqa: F405
    Comment()  # type: ignore[call-arg]  # noqa: F405
    ReadableSheet()  # type: ignore[call-arg]  # noqa: F405
    ReadableCell()  # type: ignore[call-arg]  # noqa: F405
