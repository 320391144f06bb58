"""Memory kept between calls, with and without: what each kind of kept memory saves.

Run: .venv/bin/python bench/bench_memory.py [--cells 1000000] [--repeats 5]

Needs the build with the test hooks (`scripts/run-tests` makes it): the hook
`tabrix._testing.keep_memory(kind, on)` stops or resumes the keeping of one kind, so that both
sides run in one process, taking turns within each repeat. Each workload makes and drops what a
report process makes and drops again and again:

- regions: cell-table regions of dropped sheets, reused by the next table of the same size.
  Workload: a finder over one source sheet of N cells (snapshot tables are sized once), made
  and dropped.
- chunks: the arena chunks that hold a snapshot's records. Workload: the same finder.
- json: the buffers of the parallel stretches of a large sheet's JSON. Workload: `to_json()` of
  a book of N cells, again on the same book.
- objects: spare memory of Python objects of tabrix's classes. Workload: `sheet.cell(r, c)` on
  N existing cells, each returned Cell dropped at once.

Printed: the best time of each side in ns per cell, wall-clock and CPU (both threads, user and
system: page faults are system time), and the ratios without / with (above 1: the kept memory
saves time). On a loaded machine the CPU figures hold up better. The load average is printed at
the start and the end; nothing here asserts a time.
"""

import argparse
import gc
import os
import random
import sys
import time

from common import make_words

import tabrix
from tabrix import readable

_testing = sys.modules.get("tabrix._testing")
COLS = 10


class SlotCell:
    __slots__ = ("row", "column", "value", "formula", "data_type")

    def __init__(self, row, column, value):
        self.row, self.column, self.value, self.formula, self.data_type = row, column, value, None, "s"


class SourceSheet:
    def __init__(self, cells, rows):
        self.name, self.sheet_state, self.cells = "Data", "visible", cells
        self.merge_cells, self.max_row, self.max_column = [], rows, COLS


def workloads(n):
    rng = random.Random(20240305)
    rows = n // COLS
    words = make_words(n, rng)
    source = SourceSheet([SlotCell(r, c, words[(r - 1) * COLS + c - 1])
                          for r in range(1, rows + 1) for c in range(1, COLS + 1)], rows)

    def finder():
        f = readable.create_finder([source])
        del f

    book = tabrix.Book()
    sheet = book.add_sheet("Data")
    for r in range(1, rows + 1):
        for c in range(1, COLS + 1):
            sheet.cell(r, c, words[(r - 1) * COLS + c - 1])
    book.to_json()  # sorts once; every timed call writes the same sorted cells

    def to_json():
        book.to_json()

    cell = sheet.cell

    def cells():
        for r in range(1, rows + 1):
            for c in range(1, COLS + 1):
                cell(r, c)

    return {"regions": finder, "chunks": finder, "json": to_json, "objects": cells}


def timed(fn):
    """(wall, CPU) seconds of one call."""
    gc.disable()
    t, c = time.perf_counter(), time.process_time()
    fn()
    took = time.perf_counter() - t, time.process_time() - c
    gc.enable()
    return took


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cells", type=int, default=1_000_000)
    ap.add_argument("--repeats", type=int, default=5)
    args = ap.parse_args()
    if _testing is None:
        sys.exit("bench_memory.py needs the build with the test hooks (scripts/run-tests makes it)")
    n = args.cells
    print(f"load average at start: {os.getloadavg()[0]:.2f}; {n:,} cells, best of {args.repeats}")
    print(f"{'':12} {'ns/cell, wall':>24} {'ns/cell, CPU':>24}")
    print(f"{'kept memory':12} {'kept':>7} {'not kept':>8} {'ratio':>7} {'kept':>7} {'not kept':>8} {'ratio':>7}")
    for kind, fn in workloads(n).items():
        fn()  # first call: fills the caches and the interpreter's own
        best = {on: [float("inf"), float("inf")] for on in (True, False)}
        for _ in range(args.repeats):
            for on in (True, False):
                _testing.keep_memory(kind, on)
                fn()  # a call that leaves (or does not leave) memory for the timed one
                wall, cpu = timed(fn)
                best[on] = [min(best[on][0], wall), min(best[on][1], cpu)]
        _testing.keep_memory(kind, True)
        line = f"{kind:12}"
        for i in (0, 1):
            kept, not_kept = best[True][i] / n * 1e9, best[False][i] / n * 1e9
            line += f" {kept:7.1f} {not_kept:8.1f} {not_kept / kept:6.2f}x"
        print(line)
    print(f"load average at end: {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
