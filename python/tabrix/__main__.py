"""``python -m tabrix``: the tabrix command line."""

from tabrix.cli import main

if __name__ == "__main__":
    raise SystemExit(main())
