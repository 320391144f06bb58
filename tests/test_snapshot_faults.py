"""Snapshots built from sources that fight back: texts freed while a build goes on, a fork in the
middle of a build, coordinates crafted to pile up in one chain of a cell table, and records that
outlive their sheet. The faults here were crashes and hangs, so each runs in a fresh interpreter
with a timeout."""

import subprocess
import sys
import textwrap
import types

import pytest

from tabrix import _testing, readable

TIMEOUT = 60


def run_script(body, stdin="", timeout=TIMEOUT):
    """Runs `body` in a fresh interpreter, `stdin` on its standard input; returns (exit code,
    standard output, standard error). A hang fails the test by its timeout."""
    p = subprocess.run([sys.executable, "-c", textwrap.dedent(body)], input=stdin, capture_output=True, text=True,
                       timeout=timeout)
    return p.returncode, p.stdout.strip(), p.stderr


# --- texts that live only while the build reads them ---------------------------------------------

SOURCE_PRELUDE = """
import gc
from tabrix import readable

def text(r):
    return "%06d " % r * 150          # 1,050 bytes: kept outside the record

class Fresh:
    # A sheet whose cells list is made anew on every access: nothing but the build holds it.
    name, sheet_state, merge_cells = "Data", "visible", None
    def __init__(self, rows, kind):
        self.rows, self.kind = rows, kind
    @property
    def cells(self):
        if self.kind == "dict":
            return [{"row": r, "column": 1, "value": text(r), "formula": None, "data_type": "s"}
                    for r in range(1, self.rows + 1)]
        return [type("C", (), {"row": r, "column": 1, "value": text(r), "formula": "=A%d" % r,
                               "data_type": "s"})() for r in range(1, self.rows + 1)]

class Sheets(list):
    # A sheets list that stops holding each sheet once the build has read its name.
    pass

class Forgotten:
    sheet_state, merge_cells = "visible", None
    def __init__(self, owner, k, rows):
        self.owner, self.k = owner, k
        self.cells = [{"row": r, "column": 2, "value": text(r), "formula": None, "data_type": "s"}
                      for r in range(1, rows + 1)]
    @property
    def name(self):
        self.owner[self.k] = None     # the list lets go of this sheet (and of its cells) midway
        gc.collect()
        return "S%d" % self.k
"""


@pytest.mark.parametrize("kind", ["dict", "object"])
@pytest.mark.parametrize("rows", [3_000, 50_000])
def test_cells_that_exist_only_during_the_read(kind, rows):
    code, out, err = run_script(SOURCE_PRELUDE + f"""
finder = readable.create_finder([Fresh({rows}, "{kind}")])
gc.collect()
values = [c.value for c in finder.sheets[0].cells]
assert values == [text(r) for r in range(1, {rows} + 1)], "texts differ"
print("ok")
""")
    assert (code, out) == (0, "ok"), err[-2000:]


def test_sheets_that_the_list_lets_go_of_during_the_read():
    code, out, err = run_script(SOURCE_PRELUDE + """
sheets = Sheets()
sheets.extend([None, None, None])
for k in range(3):
    sheets[k] = Forgotten(sheets, k, 20_000)
finder = readable.Finder(sheets)
gc.collect()
for k, sheet in enumerate(finder.sheets):
    assert sheet.name == "S%d" % k
    assert [c.value for c in sheet.cells] == [text(r) for r in range(1, 20_001)]
print("ok")
""")
    assert (code, out) == (0, "ok"), err[-2000:]


# --- fork in the middle of a build --------------------------------------------------------------


@pytest.mark.parametrize("rows", [3_000, 100_000])
def test_fork_from_a_source_property_during_a_build(rows):
    """The child goes on with the build it was forked in, finishes it and searches it; so does
    the parent."""
    code, out, err = run_script(f"""
import os, time
from tabrix import readable

ROWS = {rows}
forked = []

class Forking:
    __slots__ = ("row", "column", "value", "formula", "_dt")
    def __init__(self, r):
        self.row, self.column, self.value, self.formula, self._dt = r, 1, "v%d" % r, None, "s"
    @property
    def data_type(self):
        if not forked:
            forked.append(os.fork())
        return self._dt

cells = [Forking(r) for r in range(1, ROWS + 1)]
sheet = readable.create_finder([type("S", (), dict(name="S", sheet_state="visible", merge_cells=None, cells=cells))()]).sheets[0]
ok = ([c.value for c in sheet.cells] == ["v%d" % r for r in range(1, ROWS + 1)]
      and sheet.find_cell_by_coords(ROWS // 2, 1).value == "v%d" % (ROWS // 2)
      and len(sheet.find_cells_by_regex("v1")) > 0)
if forked[0] == 0:
    os._exit(0 if ok else 3)
deadline = time.monotonic() + 30
while time.monotonic() < deadline:
    pid, status = os.waitpid(forked[0], os.WNOHANG)
    if pid:
        break
    time.sleep(0.01)
else:
    os.kill(forked[0], 9)
    os.waitpid(forked[0], 0)
    print("child hung")
    raise SystemExit(1)
print("parent", ok, "child", os.waitstatus_to_exitcode(status))
""")
    assert (code, out) == (0, "parent True child 0"), err[-2000:]


# --- crafted coordinates --------------------------------------------------------------------


def _mix(x, np):
    x = x ^ (x >> np.uint64(33))
    x = x * np.uint64(0xFF51AFD7ED558CCD)
    x = x ^ (x >> np.uint64(33))
    x = x * np.uint64(0xC4CEB9FE1A85EC53)
    return x ^ (x >> np.uint64(33))


def rows_homed_in_window(count, capacity, window, np):
    """Rows whose block of columns 8 to 15 starts probing in the first `window` slots of a table
    of `capacity` slots under an unkeyed hash of the block (row << 13 | col >> 3): the table
    scales the low 32 bits of the hash to its blocks of eight slots."""
    found, start, step = [], 1, 1 << 20
    blocks = np.uint64(capacity // 8)
    with np.errstate(over="ignore"):
        while sum(len(f) for f in found) < count:
            rows = np.arange(start, start + step, dtype=np.uint64)
            h = _mix((rows << np.uint64(13)) | np.uint64(1), np)
            line = ((h & np.uint64(0xFFFFFFFF)) * blocks) >> np.uint64(32)
            found.append(rows[line * np.uint64(8) < window])
            start += step
    return [int(r) for r in np.concatenate(found)[:count]]


def test_coordinates_crafted_against_an_unkeyed_hash_load_in_bounded_time():
    """A million coordinates whose blocks all start probing in one window of 16,384 slots of an
    unkeyed table: one probe chain a million long, had the hash no key of its own (hours)."""
    np = pytest.importorskip("numpy")
    cells = 1_000_000
    rows = rows_homed_in_window(cells // 8, _testing.table_capacity(cells), 1 << 14, np)
    code, out, err = run_script("""
import sys
from types import SimpleNamespace as NS
from tabrix import readable
rows = [int(r) for r in sys.stdin.read().split()]
cells = [{"row": r, "column": c, "value": "x", "formula": None, "data_type": "s"} for r in rows for c in range(8, 16)]
sheet = readable.create_finder([NS(name="S", sheet_state="visible", merge_cells=None, cells=cells)]).sheets[0]
print(len(sheet.cells), sheet.find_cell_by_coords(rows[-1], 15).value)
""", stdin=" ".join(map(str, rows)))
    assert (code, out) == (0, f"{cells} x"), err[-2000:]


def _sheet(cells):
    source = types.SimpleNamespace(name="S", sheet_state="visible", merge_cells=None, cells=cells)
    return readable.create_finder([source]).sheets[0]


@pytest.mark.parametrize("n", [20_000, 200_000])
def test_a_table_whose_seed_leaked_reseeds_and_stays_bounded(n):
    """An attacker who knows a table's seed makes every coordinate start probing in one window;
    the table notices the chain, draws a new seed and rehashes, and every lookup still works."""
    capacity = _testing.table_capacity(n)
    coords = _testing.crafted_coordinates(n, capacity, max(64, capacity >> 7), 12345)
    cells = [{"row": r, "column": c, "value": f"{r}:{c}", "formula": None, "data_type": "s"} for r, c in coords]
    _testing.set_next_table_seed(12345)
    try:
        sheet = _sheet(cells)
    finally:
        _testing.set_next_table_seed(None)
    size, longest, reseeds = _testing.table_stats(sheet)
    assert size == n and reseeds >= 1 and longest < 8192
    for r, c in coords[:: max(1, n // 500)]:
        assert sheet.find_cell_by_coords(r, c).value == f"{r}:{c}"


def test_ordinary_tables_never_reseed():
    dense = [{"row": i // 8 + 1, "column": i % 8 + 1, "value": "x", "formula": None, "data_type": "s"} for i in range(786_000)]
    assert _testing.table_stats(_sheet(dense))[2] == 0  # the highest load, whole blocks filled


# --- cells filed in bulk, against a model ----------------------------------------------------------


def rows_homed_near(lo, hi, count, capacity, seed, np):
    """Rows whose block of columns 8 to 15 starts probing in lines [lo, hi) of a table of
    `capacity` slots seeded with `seed`."""
    blocks = np.uint64(capacity // 8)
    found, start, step = [], 1, 1 << 20
    with np.errstate(over="ignore"):
        while sum(len(f) for f in found) < count:
            rows = np.arange(start, start + step, dtype=np.uint64)
            h = _mix(((rows << np.uint64(13)) | np.uint64(1)) ^ np.uint64(seed), np)
            line = ((h & np.uint64(0xFFFFFFFF)) * blocks) >> np.uint64(32)
            found.append(rows[(line >= lo) & (line < hi)])
            start += step
    return [int(r) for r in np.concatenate(found)[:count]]


def filed_as_the_model(coords, seed=None):
    """Builds a sheet of `coords` in order, each cell's value naming its place in the list, and
    checks it against a dict of the same: the last cell at a coordinate wins, every coordinate
    finds its value, the cells list holds each coordinate once."""
    cells = [{"row": r, "column": c, "value": f"v{i}", "formula": None, "data_type": "s"}
             for i, (r, c) in enumerate(coords)]
    model = {(r, c): f"v{i}" for i, (r, c) in enumerate(coords)}
    _testing.set_next_table_seed(seed)
    try:
        sheet = _sheet(cells)
    finally:
        _testing.set_next_table_seed(None)
    assert sorted((c.row, c.column, c.value) for c in sheet.cells) == sorted((r, c, v) for (r, c), v in model.items())
    for (r, c), v in model.items():
        assert sheet.find_cell_by_coords(r, c).value == v
    return sheet


def test_cells_repeated_at_a_coordinate_in_a_large_sheet():
    """Repeats near and far, twice and three times over, in a sheet filed region by region."""
    coords = [(i // 9 + 1, i % 9 + 1) for i in range(60_000)]
    coords += [coords[i] for i in range(0, 60_000, 7)]        # far behind
    coords += [coords[-1], coords[-2], coords[-1]]           # right after
    coords += [coords[i] for i in range(0, 60_000, 301)]     # a third time for some
    filed_as_the_model(coords)


def test_long_runs_with_repeated_cells_and_runs_past_the_end_of_the_table():
    """With a known seed: 2,400 cells whose probes start in 64 lines of the table (runs thousands
    of slots long, within the bound, with repeats in the middle of them), and 480 whose probes
    start in the table's last four lines, so that they go on at its start (with repeats too)."""
    np = pytest.importorskip("numpy")
    seed = 777
    n = 20_000
    capacity = _testing.table_capacity(n)
    blocks = capacity // 8
    piled = [(r, c) for r in rows_homed_near(100, 164, 300, capacity, seed, np) for c in range(8, 16)]
    at_end = [(r, c) for r in rows_homed_near(blocks - 4, blocks, 60, capacity, seed, np) for c in range(8, 16)]
    taken = set(piled) | set(at_end)
    filler = [(r, c) for r in range(10**9, 10**9 + n) for c in (1,) if (r, c) not in taken]
    coords = piled + at_end + filler[: n - len(piled) - len(at_end) - 400]
    coords += piled[5::11] + at_end[3::7] + piled[::97]      # repeats: 400 cells in all
    assert len(coords) <= n
    sheet = filed_as_the_model(coords, seed)
    assert _testing.table_stats(sheet)[2] == 0  # no new seed was needed


# --- records that outlive their sheet -----------------------------------------------------------


@pytest.mark.parametrize("n", [100, 50_000])
def test_cells_outlive_their_finder_and_go_with_the_last_of_them(n):
    import gc

    gc.collect()
    baseline = _testing.live_cells()
    long_text = "long text " * 10
    cells = [{"row": i + 1, "column": 1, "value": f"{long_text}{i}", "formula": f"=B{i}", "data_type": "odd"}
             for i in range(n)]
    sheet = _sheet(cells)
    kept = [sheet.find_cell_by_coords(1, 1), sheet.find_cell_by_coords(n, 1)]
    kept += readable.find_cells_by_regex("9", sheet.cells)[:3]
    del sheet, cells
    gc.collect()
    assert _testing.live_cells() > baseline  # the kept records hold their snapshot's memory
    assert kept[0].value == f"{long_text}0" and kept[1].value == f"{long_text}{n - 1}"
    assert kept[0].formula == "=B0" and kept[1].data_type == "odd"
    assert all("9" in c.value for c in kept[2:])
    del kept
    gc.collect()
    assert _testing.live_cells() == baseline
