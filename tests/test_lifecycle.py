"""A process that uses tabrix from several threads must be able to fork at any moment and to exit
while a daemon thread is inside tabrix. Each scenario runs in a fresh interpreter with a timeout:
the faults it guards against are hangs and aborts of the whole process."""

import os
import subprocess
import sys
import textwrap

import pytest

TIMEOUT = 120

needs_fork = pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")


def run_script(body):
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(body)],
        capture_output=True,
        text=True,
        timeout=TIMEOUT,
        check=False,
    )


# A teardown slow enough that the daemon threads below try to take the interpreter lock back
# while the interpreter finalizes.
SLOW_TEARDOWN = "junk = [[str(i)] for i in range(300_000)]\n"

EXIT_SCENARIOS = {
    # The lock is released for the search and taken back after it.
    "search": """
        from types import SimpleNamespace as NS
        from tabrix import readable
        src = [{"row": r, "column": 1, "value": "w%d" % r, "formula": None, "data_type": "s"}
               for r in range(1, 200_001)]
        sheet = readable.create_finder([NS(name="S", sheet_state="visible", merge_cells=None, cells=src)]).sheets[0]
        rows = list(range(1, 2001))
        def work():
            while True:
                sheet.find_values_by_col_rows(1, rows)
        """,
    # Python code of a source object runs inside the snapshot build.
    "source property": """
        from tabrix import readable
        class Source:
            name, sheet_state, merge_cells = "Data", "visible", None
            @property
            def cells(self):
                return [{"row": r, "column": 1, "value": "x", "formula": None, "data_type": "s"}
                        for r in range(1, 200)]
        def work():
            while True:
                readable.create_finder([Source()])
        """,
    # json.loads runs inside to_dict.
    "to_dict": """
        import tabrix
        book = tabrix.Book()
        sheet = book.add_sheet("S")
        for r in range(1, 3000):
            sheet.cell(r, 1, "v%d" % r)
        def work():
            while True:
                book.to_dict()
        """,
}


@pytest.mark.parametrize("scenario", sorted(EXIT_SCENARIOS))
def test_exit_with_daemon_threads_inside_tabrix(scenario):
    body = textwrap.dedent(EXIT_SCENARIOS[scenario]) + textwrap.dedent(
        """
        import threading, time
        """
        + SLOW_TEARDOWN
        + """
        for _ in range(2):
            threading.Thread(target=work, daemon=True).start()
        time.sleep(0.3)
        print("done", flush=True)
        """
    )
    for _ in range(3):
        result = run_script(body)
        assert (result.returncode, result.stdout) == (0, "done\n"), result.stderr[-2000:]


@needs_fork
def test_fork_while_a_fresh_snapshot_sorts():
    """The first search of a fresh snapshot sorts its cells with the interpreter lock released; a
    fork() at that moment (os.fork, or a multiprocessing 'fork' pool started from another thread)
    must leave a child that can search the same sheet."""
    result = run_script(
        """
        import os, signal, sys, threading, time, warnings
        from tabrix import readable
        warnings.simplefilter("ignore", DeprecationWarning)  # fork() of a threaded process

        class Cell:
            __slots__ = ("row", "column", "value", "formula", "data_type")
            def __init__(self, r):
                self.row, self.column, self.value = r, 1, "w%d" % (r % 1000)
                self.formula, self.data_type = None, "s"

        class Source:
            def __init__(self, cells):
                self.name, self.sheet_state, self.merge_cells, self.cells = "S", "visible", None, cells

        src = [Cell(r) for r in range(300_000, 0, -1)]  # reverse order: the sort has work to do
        expected = [r for r in range(1, 300_001) if r % 1000 == 7]
        current = None

        def searcher():
            global current
            while True:
                sheet = readable.create_finder([Source(src)]).sheets[0]
                current = sheet
                sheet.find_cells_by_regex("w7")  # sorts, without the interpreter lock

        threading.Thread(target=searcher, daemon=True).start()
        while current is None:
            time.sleep(0.001)
        for attempt in range(12):
            time.sleep(0.002)
            pid = os.fork()  # waits for the lock, which the searcher gives up to sort
            if pid == 0:
                signal.alarm(20)  # a hung child is ended by SIGALRM
                rows = [c.row for c in current.find_cells_by_str("w7")]
                os._exit(0 if rows == expected else 3)
            _, status = os.waitpid(pid, 0)
            if status != 0:
                print("child", attempt, "ended with status", status)
                sys.exit(1)
        print("done")
        """
    )
    assert (result.returncode, result.stdout) == (0, "done\n"), result.stdout + result.stderr[-2000:]
