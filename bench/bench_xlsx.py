"""A report's cells to a finished .xlsx file: tabrix (fill with sheet.cell, then
tabrix.xlsx.write) beside XlsxWriter, pyexcelerate, openpyxl write-only and Debian's
libxlsxwriter (C).

Run: .venv/bin/python bench/bench_xlsx.py [--sizes 200000,1000000] [--repeats 3]
                                          [--memory-sizes 3000000]
     .venv/bin/python bench/bench_xlsx.py --one-cpu     (the whole run under taskset -c 0)

Cells: 10 typed columns (four of words of 3-15 bytes, two of integers, two of decimals like
1234.56, two of date-times), row-major. Each library gets its natural input: tabrix the texts
a report holds ('1234.56', '2024-03-05 14:30:00'), which sheet.cell reads into typed values;
XlsxWriter (constant_memory, write_string / write_number / write_datetime with a date format),
pyexcelerate (Workbook.new_sheet(data=rows)) and openpyxl (write-only, ws.append) get rows of
typed Python values (str, int, float, datetime); libxlsxwriter the same values loaded into C
structs (bench/c/bench_libxlsxwriter.c, compiled here when the libxlsxwriter-dev package is
installed; constant_memory, typed writes).

Each run is a fresh child process that builds its input first, then resets its peak memory
(/proc/self/clear_refs) and times the fill and the write, writing into a temporary directory.
"added peak" is VmHWM after the write minus VmRSS before it, read inside that process; for
tabrix it is the write's alone (the book is already filled). Times are wall-clock with the
cyclic collector off; each figure is the best of the repeats (the median beside it), which go
round all contenders in turn so that load from elsewhere falls on all of them. Above
--peer-repeats-limit cells the peers run once. Ratios are peer time / tabrix time (above 1:
tabrix is faster); file sizes are shown beside XlsxWriter's. At --memory-sizes tabrix alone
runs once more, so that the memory bar (the write's added peak does not grow with the cells)
also sees a size beyond the peers'. The load average is printed at the
start and the end: figures taken above the number of processors are noisy. The project's bars
are printed with PASS or FAIL; nothing here asserts a time.

A contender is one entry of CONTENDERS: a label and a function that takes the child's input
data, a target path and the compression option, and returns (fill seconds or None, write
seconds, the VmRSS that start_peak() returned just before the write).
"""

import argparse
import datetime as dt
import gc
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

from common import make_words, reset_peak, status_bytes

HERE = Path(__file__).resolve().parent
COLS = 10
SEED = 20261213
COLUMN_KINDS = ("word",) * 4 + ("int",) * 2 + ("decimal",) * 2 + ("datetime",) * 2
DATE_FORMAT = "yyyy-mm-dd hh:mm:ss"
MiB = 1 << 20
FLAT_MIB = 1.0  # "not growing": the added peak at every size within this of the others


# ---- data: the same cells as texts (tabrix) and as typed values (the peers) -----------------


def make_rows(n_rows, seed=SEED):
    """(rows of texts, rows of typed values), equal cell for cell."""
    rng = random.Random(seed)
    words = iter(make_words(n_rows * COLUMN_KINDS.count("word"), rng))
    texts, typed = [], []
    for _ in range(n_rows):
        row_texts, row_values = [], []
        for kind in COLUMN_KINDS:
            if kind == "word":
                value = next(words)
                text = value
            elif kind == "int":
                value = rng.randint(-50_000, 5_000_000)
                text = str(value)
            elif kind == "decimal":
                text = f"{rng.randint(0, 99_999)}.{rng.randint(0, 99):02d}"
                value = float(text)
            else:
                value = dt.datetime(2024, rng.randint(1, 12), rng.randint(1, 28),
                                    rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59))
                text = value.strftime("%Y-%m-%d %H:%M:%S")
            row_texts.append(text)
            row_values.append(value)
        texts.append(row_texts)
        typed.append(row_values)
    return texts, typed


def write_c_cells(typed, path):
    """The cells file that bench_libxlsxwriter.c loads."""
    with open(path, "w") as f:
        f.write(f"{len(typed)} {COLS}\n")
        for row in typed:
            for value in row:
                if isinstance(value, str):
                    f.write(f"s {value}\n")
                elif isinstance(value, dt.datetime):
                    f.write(f"d {value.year} {value.month} {value.day} {value.hour} "
                            f"{value.minute} {value.second}\n")
                else:
                    f.write(f"n {value!r}\n")


# ---- contenders: each runs in its own child process ----------------------------------------


def start_peak():
    """Resets the peak memory; returns the resident size it starts from."""
    reset_peak()
    return status_bytes("VmRSS")


def timed(fn, *args, **kwargs):
    gc.collect()
    gc.disable()
    try:
        t0 = time.perf_counter()
        result = fn(*args, **kwargs)
        return time.perf_counter() - t0, result
    finally:
        gc.enable()


def run_tabrix(data, path, compression=None):
    import tabrix
    from tabrix import xlsx

    texts, _ = data

    def fill():
        book = tabrix.Book()
        cell = book.add_sheet("Data").cell
        for r, row in enumerate(texts, 1):
            for c, text in enumerate(row, 1):
                cell(r, c, text)
        return book

    fill_seconds, book = timed(fill)
    rss = start_peak()  # the added peak is the write's own
    options = {} if compression is None else {"compression": compression}
    write_seconds, _ = timed(xlsx.write, book, path, **options)
    return fill_seconds, write_seconds, rss


def run_xlsxwriter(data, path, compression=None):
    import xlsxwriter

    _, typed = data

    def write():
        wb = xlsxwriter.Workbook(str(path), {"constant_memory": True})
        ws = wb.add_worksheet("Data")
        date_format = wb.add_format({"num_format": DATE_FORMAT})
        write_string, write_number, write_datetime = (
            ws.write_string, ws.write_number, ws.write_datetime
        )
        for r, row in enumerate(typed):
            for c, value in enumerate(row):
                if c < 4:
                    write_string(r, c, value)
                elif c < 8:
                    write_number(r, c, value)
                else:
                    write_datetime(r, c, value, date_format)
        wb.close()

    rss = start_peak()
    seconds, _ = timed(write)
    return None, seconds, rss


def run_pyexcelerate(data, path, compression=None):
    from pyexcelerate import Workbook

    _, typed = data

    def write():
        wb = Workbook()
        wb.new_sheet("Data", data=typed)
        wb.save(str(path))

    rss = start_peak()
    seconds, _ = timed(write)
    return None, seconds, rss


def run_openpyxl(data, path, compression=None):
    import openpyxl

    _, typed = data

    def write():
        wb = openpyxl.Workbook(write_only=True)
        ws = wb.create_sheet("Data")
        for row in typed:
            ws.append(row)
        wb.save(str(path))

    rss = start_peak()
    seconds, _ = timed(write)
    return None, seconds, rss


@dataclass
class Contender:
    label: str
    # run(data, path, compression) -> (fill seconds or None, write seconds, VmRSS at the
    # start of the peak measured: start_peak() called just before the timed write)
    run: object


CONTENDERS = {
    "tabrix": Contender("tabrix fill + xlsx.write", run_tabrix),
    "xlsxwriter": Contender("XlsxWriter constant_memory", run_xlsxwriter),
    "pyexcelerate": Contender("pyexcelerate", run_pyexcelerate),
    "openpyxl": Contender("openpyxl write-only", run_openpyxl),
}
C_PEER = "libxlsxwriter"
C_LABEL = "libxlsxwriter (C)"
REFERENCE_SIZE = "xlsxwriter"  # file sizes are shown beside this one's


def child(name, n_cells, out, compression):
    """One run of one contender: prints a JSON line of its figures."""
    data = make_rows(n_cells // COLS)
    fill, write, rss = CONTENDERS[name].run(data, out, compression)
    print(json.dumps({
        "fill": fill,
        "write": write,
        "peak": status_bytes("VmHWM") - rss,
        "size": os.path.getsize(out),
    }))


# ---- the parent: children in turn, then the tables -----------------------------------------


def load():
    return "load average " + " ".join(f"{x:.2f}" for x in os.getloadavg())


def compile_c(tmp):
    """The C peer's binary, or None (with the reason printed) when it cannot be built."""
    if shutil.which("pkg-config") is None or subprocess.run(
        ["pkg-config", "--exists", "xlsxwriter"], capture_output=True
    ).returncode != 0:
        print("libxlsxwriter (C) skipped: install Debian's libxlsxwriter-dev and pkg-config")
        return None
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "xlsxwriter"],
                           capture_output=True, text=True, check=True).stdout.split()
    binary = tmp / "bench_libxlsxwriter"
    compiler = os.environ.get("CC", "cc")
    subprocess.run([compiler, "-O2", str(HERE / "c" / "bench_libxlsxwriter.c"), "-o", str(binary),
                    *flags], check=True)
    return binary


def run_child(name, n_cells, out, compression):
    cmd = [sys.executable, str(Path(__file__).resolve()), "--child", name, "--cells",
           str(n_cells), "--out", str(out)]
    if compression is not None:
        cmd += ["--compression", str(compression)]
    done = subprocess.run(cmd, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{name} failed:\n{done.stderr}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def run_c(binary, cells_file, out_dir):
    done = subprocess.run([str(binary), str(cells_file), str(out_dir), "1"],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"libxlsxwriter failed:\n{done.stderr}")
    seconds, peak, size = done.stdout.split()
    return {"fill": None, "write": float(seconds), "peak": int(peak), "size": int(size)}


def check_same_cells(files):
    """Every file holds the same cells as tabrix's (read with python-calamine). pyexcelerate
    writes date-times as serial numbers without a date format, which read back as numbers."""
    try:
        from python_calamine import CalamineWorkbook
    except ImportError:
        print("(python-calamine missing: the files were not compared)")
        return

    def cells(path):
        return CalamineWorkbook.from_path(str(path)).get_sheet_by_name("Data").to_python()

    def as_serials(rows):
        epoch = dt.datetime(1899, 12, 30)
        return [[(v - epoch) / dt.timedelta(days=1) if isinstance(v, dt.datetime) else v
                 for v in row] for row in rows]  # fmt: skip

    expected = cells(files["tabrix"])
    for name, path in files.items():
        if name == "tabrix":
            continue
        found = cells(path)
        if found == expected:
            verdict = "the same cells as tabrix's"
        elif as_serials(found) == as_serials(expected):
            verdict = "the same cells as tabrix's, date-times as plain serial numbers"
        else:
            verdict = "CELLS THAT DIFFER from tabrix's"
        print(f"  {name}'s file holds {verdict}")


def measure(n_cells, repeats, peer_repeats_limit, tmp, binary, compression, check):
    texts_rows = n_cells // COLS
    cells_file = None
    if binary is not None:
        cells_file = tmp / f"cells-{n_cells}.txt"
        write_c_cells(make_rows(texts_rows)[1], cells_file)
    names = [*CONTENDERS, *([C_PEER] if binary is not None else [])]
    results = {name: [] for name in names}
    files = {}
    for repeat in range(repeats):
        for name in names:
            if name != "tabrix" and repeat > 0 and n_cells > peer_repeats_limit:
                continue
            out_dir = tmp / name
            out_dir.mkdir(exist_ok=True)
            if name == C_PEER:
                figures = run_c(binary, cells_file, out_dir)
                files[name] = out_dir / "libxlsxwriter-0.xlsx"
            else:
                files[name] = out_dir / "out.xlsx"
                figures = run_child(name, n_cells, files[name], compression)
            results[name].append(figures)
    if check:
        check_same_cells(files)
    return results


def report(n_cells, results):
    def total(figures):
        return (figures["fill"] or 0.0) + figures["write"]

    def per_cell(values):
        return min(values) / n_cells * 1e9, statistics.median(values) / n_cells * 1e9

    tabrix_best = min(total(f) for f in results["tabrix"])
    reference_size = results[REFERENCE_SIZE][0]["size"] if REFERENCE_SIZE in results else None
    print(f"\n{n_cells:,} cells ({n_cells // COLS:,} rows x {COLS} columns)")
    head = (f"  {'contender':<30}{'ns/cell':>9}{'median':>9}{'peer/tabrix':>13}"
            f"{'added peak MiB':>16}{'file MB':>9}{'size/XlsxWriter':>17}")
    print(head)
    summary = {}
    for name, figures in results.items():
        if not figures:
            continue
        label = C_LABEL if name == C_PEER else CONTENDERS[name].label
        best, median = per_cell([total(f) for f in figures])
        peak = max(f["peak"] for f in figures) / MiB
        size = figures[0]["size"]
        ratio = min(total(f) for f in figures) / tabrix_best
        size_ratio = f"{size / reference_size:.2f}" if reference_size else "-"
        print(f"  {label:<30}{best:>9.0f}{median:>9.0f}{ratio:>13.2f}{peak:>16.1f}"
              f"{size / 1e6:>9.2f}{size_ratio:>17}")
        summary[name] = {"ratio": ratio, "peak": peak, "size": size}
        if name == "tabrix":
            for part in ("fill", "write"):
                b, m = per_cell([f[part] for f in figures])
                print(f"  {'  of which ' + part:<30}{b:>9.0f}{m:>9.0f}")
    return summary


def memory_only(sizes, tmp, compression):
    """tabrix alone, once per size: its added peak (MiB) by size, printed as it goes."""
    peaks = {}
    for n_cells in sizes:
        out = tmp / "tabrix" / "memory.xlsx"
        out.parent.mkdir(exist_ok=True)
        f = run_child("tabrix", n_cells, out, compression)
        peaks[n_cells] = f["peak"] / MiB
        fill, write = (f[part] / n_cells * 1e9 for part in ("fill", "write"))
        print(f"\n{n_cells:,} cells, tabrix alone (for the memory bar): fill {fill:.0f} + write "
              f"{write:.0f} ns/cell, added peak {peaks[n_cells]:.1f} MiB, "
              f"file {f['size'] / 1e6:.2f} MB")
    return peaks


def bars(summaries, memory_peaks):
    largest = max(summaries)
    s = summaries[largest]
    lines = []

    def bar(text, ok):
        lines.append(f"  {'PASS' if ok else 'FAIL'}  {text}")

    for name, want in (("xlsxwriter", 10), ("pyexcelerate", 10), (C_PEER, 3)):
        if name in s:
            got = s[name]["ratio"]
            bar(f"{largest:,} cells: fill + write at least {want}x faster than "
                f"{C_LABEL if name == C_PEER else CONTENDERS[name].label}: {got:.2f}x", got >= want)
    peaks = {n: summaries[n]["tabrix"]["peak"] for n in sorted(summaries)}
    peaks.update(memory_peaks)
    by_size = ", ".join(f"{n:,}: {p:.1f}" for n, p in sorted(peaks.items()))
    bar(f"{largest:,} cells: the write adds under 100 MiB at its peak: {peaks[largest]:.1f} MiB "
        f"(by size: {by_size})", peaks[largest] < 100)
    if len(peaks) > 1:
        spread = max(peaks.values()) - min(peaks.values())
        bar(f"the write's added memory does not grow with the cells (within {FLAT_MIB} MiB from "
            f"{min(peaks):,} to {max(peaks):,} cells): spread {spread:.1f} MiB", spread <= FLAT_MIB)
    if "xlsxwriter" in s:
        size_ratio = s["tabrix"]["size"] / s["xlsxwriter"]["size"]
        bar(f"{largest:,} cells: file within 1.3x of XlsxWriter's: {size_ratio:.2f}x",
            size_ratio <= 1.3)
    print("\nbars")
    print("\n".join(lines))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", default="200000,1000000")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--peer-repeats-limit", type=int, default=500_000,
                        help="above this many cells the peers run once")
    parser.add_argument("--memory-sizes", default="3000000",
                        help="further sizes at which tabrix alone runs once, for the memory bar "
                             "(empty: none)")
    parser.add_argument("--compression", type=int, default=None,
                        help="tabrix's deflate level (its default when left out)")
    parser.add_argument("--one-cpu", action="store_true",
                        help="run everything confined to processor 0 (taskset -c 0)")
    parser.add_argument("--no-check", action="store_true",
                        help="do not compare the files' cells with python-calamine")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    parser.add_argument("--cells", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--out", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args.child, args.cells, args.out, args.compression)
        return
    if args.one_cpu and os.sched_getaffinity(0) != {0}:
        if shutil.which("taskset") is None:
            sys.exit("--one-cpu needs taskset (util-linux)")
        argv = [a for a in sys.argv if a != "--one-cpu"]
        os.execvp("taskset", ["taskset", "-c", "0", sys.executable, *argv])
    sizes = [int(s) for s in args.sizes.split(",")]
    cpus = sorted(os.sched_getaffinity(0))
    print(f"bench_xlsx: {load()}; processors {cpus}; Python {sys.version.split()[0]}")
    summaries = {}
    with tempfile.TemporaryDirectory(prefix="bench-xlsx-") as tmp_name:
        tmp = Path(tmp_name)
        binary = compile_c(tmp)
        for index, n_cells in enumerate(sizes):
            results = measure(n_cells, args.repeats, args.peer_repeats_limit, tmp, binary,
                              args.compression, check=index == 0 and not args.no_check)
            summaries[n_cells] = report(n_cells, results)
        memory_peaks = memory_only(
            [int(n) for n in args.memory_sizes.split(",") if n.strip()], tmp, args.compression
        )
    bars(summaries, memory_peaks)
    print(f"\n{load()}")


if __name__ == "__main__":
    main()
