"""Reading an .xlsx file and searching it: tabrix.xlsx.read + find_cells_by_regex beside
python-calamine (load, then the same search in Python), fastexcel (if installed) and openpyxl
read-only, at 200,000 and 1,000,000 cells of an XlsxWriter-made sheet of words, integers,
decimals and dates; then `tabrix grep` as a process beside a process doing the calamine search,
and the peak memory (VmHWM inside each process) of a tabrix read beside a calamine load.

    .venv/bin/python bench/bench_xlsx_read.py            # both sizes
    taskset -c 0 .venv/bin/python bench/bench_xlsx_read.py   # confined to one processor

Ratios are peer time over tabrix time (above 1: tabrix is faster), measured in one run.
"""

from __future__ import annotations

import datetime
import os
import random
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from common import make_words, status_bytes  # noqa: E402

PATTERN = "Total"
COLUMNS = 8


def make_file(path: str, cells: int) -> None:
    import xlsxwriter

    rng = random.Random(7)
    words = make_words(500, rng) + ["Total"]
    book = xlsxwriter.Workbook(path, {"constant_memory": True})
    sheet = book.add_worksheet("Data")
    date = book.add_format({"num_format": "yyyy-mm-dd"})
    start = datetime.datetime(2020, 1, 1)
    for r in range(cells // COLUMNS):
        for c in range(COLUMNS):
            kind = c % 4
            if kind == 0:
                sheet.write_string(r, c, f"{rng.choice(words)} {r}")
            elif kind == 1:
                sheet.write_number(r, c, rng.randint(0, 1_000_000))
            elif kind == 2:
                sheet.write_number(r, c, round(rng.random() * 10_000, 2))
            else:
                sheet.write_datetime(r, c, start + datetime.timedelta(days=r % 3000), date)
    book.close()


# --- the readers, each a load of the file and the search for PATTERN -------------------------


def tabrix_read(path: str) -> int:
    import tabrix.xlsx

    finder = tabrix.xlsx.read(path)
    return sum(len(s.find_cells_by_regex(PATTERN)) for s in finder.sheets)


def calamine_read(path: str) -> int:
    from python_calamine import CalamineWorkbook

    wb = CalamineWorkbook.from_path(path)
    found = 0
    for name in wb.sheet_names:
        for row in wb.get_sheet_by_name(name).to_python():
            for v in row:
                if isinstance(v, str) and PATTERN in v:
                    found += 1
    return found


def fastexcel_read(path: str) -> int:
    import fastexcel
    import polars as pl

    reader = fastexcel.read_excel(path)
    found = 0
    for name in reader.sheet_names:
        frame = reader.load_sheet_by_name(name, header_row=None).to_polars()
        for col in frame.columns:
            if frame[col].dtype == pl.String:
                found += int(frame[col].str.contains(PATTERN, literal=True).sum())
    return found


def openpyxl_read(path: str) -> int:
    import openpyxl

    wb = openpyxl.load_workbook(path, read_only=True, data_only=True)
    found = 0
    for ws in wb.worksheets:
        for row in ws.iter_rows(values_only=True):
            for v in row:
                if isinstance(v, str) and PATTERN in v:
                    found += 1
    wb.close()
    return found


MODULES = {"tabrix": "tabrix.xlsx", "calamine": "python_calamine", "fastexcel": "fastexcel",
           "openpyxl": "openpyxl"}

READERS = {
    "tabrix": tabrix_read,
    "calamine": calamine_read,
    "fastexcel": fastexcel_read,
    "openpyxl": openpyxl_read,
}


def available(name: str) -> bool:
    try:
        __import__(MODULES[name])
        return True
    except ImportError:
        return False


def timed(fn, path: str, repeat: int) -> tuple[float, float, int]:
    """(first, best of the warm runs) in seconds, and what was found."""
    t = time.perf_counter()
    found = fn(path)
    first = time.perf_counter() - t
    best = first
    for _ in range(repeat):
        t = time.perf_counter()
        fn(path)
        best = min(best, time.perf_counter() - t)
    return first, best, found


# --- a child process: one reader, its peak memory ----------------------------------------------


def child(name: str, path: str) -> None:
    """Prints what was found and VmHWM at the start, after the import and after the read."""
    start = status_bytes("VmHWM")
    __import__(MODULES[name])
    before = status_bytes("VmHWM")
    found = READERS[name](path)
    after = status_bytes("VmHWM")
    print(f"{found} {before} {after} {start}")


def peak(name: str, path: str) -> tuple[int, int, int]:
    """VmHWM after the import, after the read, and at the start of a fresh process."""
    out = subprocess.run(
        [sys.executable, __file__, "--child", name, path], check=True, capture_output=True, text=True
    ).stdout.split()
    return int(out[1]), int(out[2]), int(out[3])


def process_time(argv: list[str]) -> float:
    t = time.perf_counter()
    subprocess.run(argv, check=True, capture_output=True)
    return time.perf_counter() - t


def main() -> None:
    if len(sys.argv) == 4 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3])
        return
    load = os.getloadavg()[0]
    cpus = len(os.sched_getaffinity(0))
    print(f"bench_xlsx_read: load {load:.2f}, {cpus} processor(s) available")
    names = [n for n in READERS if available(n)]
    with tempfile.TemporaryDirectory() as tmp:
        for cells in (200_000, 1_000_000):
            path = os.path.join(tmp, f"cells_{cells}.xlsx")
            make_file(path, cells)
            size = os.path.getsize(path)
            print(f"\n{cells:,} cells ({size / 1e6:.1f} MB file): read + search for {PATTERN!r}")
            results = {}
            for name in names:
                repeat = 0 if name == "openpyxl" else 2
                results[name] = timed(READERS[name], path, repeat)
            base_first, base_best, base_found = results["tabrix"]
            for name, (first, best, found) in results.items():
                line = f"  {name:10s} first {first:7.3f} s  warm {best:7.3f} s  found {found}"
                if name != "tabrix":
                    line += f"   ratio {first / base_first:5.1f}x first, {best / base_best:5.1f}x warm"
                    if found != base_found:
                        line += "   (found a different count)"
                print(line)
            # Peak memory inside a fresh process: what the read and search took.
            reads = {}
            for name in ("tabrix", "calamine"):
                if name in names:
                    before, after, start = peak(name, path)
                    reads[name] = after - before
                    print(f"  peak memory {name:9s} VmHWM {after / 1e6:7.1f} MB: the read "
                          f"{(after - before) / 1e6:6.1f} MB, the import {(before - start) / 1e6:4.1f} MB")
            if len(reads) == 2:
                print(f"  peak memory of the read, tabrix / calamine: {reads['tabrix'] / reads['calamine']:.2f} "
                      "(at most 1.00 meets the bar)")
            # The command line as a process beside a process doing the calamine search.
            grep = process_time([sys.executable, "-m", "tabrix", "grep", "-c", PATTERN, path])
            line = f"  tabrix grep (process) {grep:7.3f} s"
            if "calamine" in names:
                cal = process_time([sys.executable, __file__, "--child", "calamine", path])
                line += f"   calamine process {cal:7.3f} s   ratio {cal / grep:5.1f}x"
            print(line)


if __name__ == "__main__":
    main()
