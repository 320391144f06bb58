"""Memory kept between calls (cell slabs, regions of dropped tables, blocks of the JSON stretches):
a fork() while another thread is taking and giving back that memory must leave a child whose own
snapshots and documents come out whole, and kept memory must never leak into what a new table or
document holds. Fork scenarios run in a fresh interpreter with a timeout: the faults they guard
against are hangs of the child."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

import tabrix
from tabrix import readable

needs_fork = pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")


def test_kept_memory_never_shows_in_new_tables_or_documents():
    # Each round drops a sheet and a finder whose regions and blocks the next round may reuse;
    # a reused region or block must hold nothing of the round before.
    for rows in (30_000, 5, 30_000, 40_000, 30_000):
        book = tabrix.Book()
        sheet = book.add_sheet("S")
        for r in range(1, rows + 1):
            sheet.cell(r, 1, "r%d" % r)
        doc = json.loads(book.to_json())
        cells = doc["sheets"][0]["cells"]
        assert [c["value"] for c in cells] == ["r%d" % r for r in range(1, rows + 1)]
        finder = readable.create_finder([sheet])
        found = finder.sheets[0].find_cells_by_regex("r")
        assert [(c.row, c.value) for c in found] == [(r, "r%d" % r) for r in range(1, rows + 1)]
        assert finder.sheets[0].find_cell_by_coords(rows + 1, 1) is None
        del book, sheet, finder, found


@needs_fork
def test_fork_while_another_thread_takes_and_gives_back_kept_memory():
    script = """
        import json, os, signal, sys, threading, time, warnings
        import tabrix
        from tabrix import readable
        warnings.simplefilter("ignore", DeprecationWarning)  # fork() of a threaded process

        class Cell:
            __slots__ = ("row", "column", "value", "formula", "data_type")
            def __init__(self, r, c):
                self.row, self.column, self.value = r, c, "w%d" % (r * 10 + c)
                self.formula, self.data_type = None, "s"

        class Source:
            def __init__(self, cells):
                self.name, self.sheet_state, self.merge_cells, self.cells = "S", "visible", None, cells

        src = Source([Cell(r, c) for r in range(1, 20_001) for c in range(1, 6)])
        book = tabrix.Book()
        sheet = book.add_sheet("S")
        for r in range(1, 60_001):
            sheet.cell(r, 1, "v%d" % r)
        rounds = 0

        def churn():
            # Snapshots are filed by a helper thread without the interpreter lock (slabs, table
            # regions); large documents are written in stretches (kept blocks).
            global rounds
            while True:
                readable.create_finder([src])
                book.to_json()
                rounds += 1

        threading.Thread(target=churn, daemon=True).start()
        while rounds == 0:
            time.sleep(0.001)
        for attempt in range(10):
            time.sleep(0.003 * (attempt % 4))
            pid = os.fork()
            if pid == 0:
                signal.alarm(30)  # a hung child is ended by SIGALRM
                mine = readable.create_finder([src]).sheets[0]
                ok = len(mine.find_cells_by_regex("w")) == 100_000
                doc = json.loads(book.to_json())
                ok = ok and len(doc["sheets"][0]["cells"]) == 60_000
                os._exit(0 if ok else 3)
            _, status = os.waitpid(pid, 0)
            if status != 0:
                print("child", attempt, "ended with status", status)
                sys.exit(1)
        print("done")
    """
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(script)],
        capture_output=True,
        text=True,
        timeout=300,
        check=False,
    )
    assert (result.returncode, result.stdout) == (0, "done\n"), result.stdout + result.stderr[-2000:]
