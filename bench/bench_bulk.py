"""Bulk writing: write_rows beside the cell-by-cell loop, and a DataFrame to a finished .xlsx
file beside polars' write_excel and pandas' to_excel.

Run: .venv/bin/python bench/bench_bulk.py [--sizes 200000,1000000] [--repeats 3] [--skip-frame]
     taskset -c 0 .venv/bin/python bench/bench_bulk.py      (confined to one processor)

Rows: 10 typed columns (four of words, two of integers, two of floats, two of date-times) as a
list of tuples of Python values. tabrix.write_rows(sheet, rows) beside the loop report code had
to write before it: sheet.cell(r, c, str(v)) for every value. Both start from an empty sheet of
a new book; the loop's str() calls are part of what it costs. write_rows from a generator and
from an sqlite3 cursor over the same rows are shown for information.

Frame: a polars DataFrame of ten columns (two of texts, two of integers, two of floats, a
boolean, a date-time, a date, and a float column that is mostly null; about one value in
twenty is null elsewhere) to a finished .xlsx file on disk: tabrix.write_frame into a new
book plus tabrix.xlsx.write, beside polars' DataFrame.write_excel and pandas'
DataFrame.to_excel(engine="xlsxwriter", index=False) on the same data (the pandas frame is
made before the clock starts). Each writes its file into a temporary directory.

Times are wall-clock, with the cyclic collector off, best of the repeats (the median beside
it); ratios are peer time / tabrix time, above 1 means tabrix is faster. At the largest size
the .xlsx peers run once. The load average is printed at the start and the end: figures taken
above the number of processors are noisy. The bars are printed with PASS or FAIL; nothing here
asserts a time.
"""

import argparse
import datetime as dt
import gc
import os
import random
import sqlite3
import statistics
import sys
import tempfile
import time

from common import make_words

COLS = 10
SEED = 20261213


def load():
    return "load average " + " ".join(f"{x:.2f}" for x in os.getloadavg())


def timed(fn, *args):
    gc.collect()
    gc.disable()
    try:
        t0 = time.perf_counter()
        result = fn(*args)
        return time.perf_counter() - t0, result
    finally:
        gc.enable()


def best(times):
    return min(times), statistics.median(times)


# ---- rows ------------------------------------------------------------------------------------


def make_rows(n_rows, rng):
    words = iter(make_words(4 * n_rows, rng))
    base = dt.datetime(2024, 1, 1)
    rows = []
    for _ in range(n_rows):
        rows.append((
            next(words), next(words), next(words), next(words),
            rng.randint(-50_000, 5_000_000), rng.randint(0, 2**40),
            rng.randint(0, 9_999_999) / 100, rng.random() * 1e6,
            base + dt.timedelta(seconds=rng.randrange(366 * 86400)),
            base + dt.timedelta(minutes=rng.randrange(366 * 1440)),
        ))
    return rows


def rows_tabrix(rows):
    import tabrix

    sheet = tabrix.Book().add_sheet("Data")
    return sheet, tabrix.write_rows(sheet, rows)


def rows_generator(rows):
    import tabrix

    sheet = tabrix.Book().add_sheet("Data")
    return sheet, tabrix.write_rows(sheet, (r for r in rows))


def rows_loop(rows):
    import tabrix

    sheet = tabrix.Book().add_sheet("Data")
    cell = sheet.cell
    for r, row in enumerate(rows, 1):
        for c, v in enumerate(row, 1):
            cell(r, c, str(v))
    return sheet, None


def rows_cursor(db):
    import tabrix

    sheet = tabrix.Book().add_sheet("Data")
    return sheet, tabrix.write_rows(sheet, db.execute("SELECT * FROM t"))


def bench_rows(n_values, repeats, rng):
    rows = make_rows(n_values // COLS, rng)
    db = sqlite3.connect(":memory:")
    db.execute(f"CREATE TABLE t({', '.join(f'c{i}' for i in range(COLS))})")
    db.executemany(f"INSERT INTO t VALUES ({', '.join('?' * COLS)})",
                   [r[:8] + (r[8].isoformat(" "), r[9].isoformat(" ")) for r in rows])
    contenders = {"write_rows": (rows_tabrix, rows), "loop": (rows_loop, rows),
                  "generator": (rows_generator, rows), "cursor": (rows_cursor, db)}
    times = {k: [] for k in contenders}
    for _ in range(repeats):
        for name, (fn, arg) in contenders.items():
            seconds, (sheet, _) = timed(fn, arg)
            assert len(sheet.cells) == n_values, name
            times[name].append(seconds)
            del sheet
    return {k: best(v) for k, v in times.items()}


# ---- frames ----------------------------------------------------------------------------------


def make_frame(n_rows, rng):
    import polars as pl

    def some_null(values, share=0.05):
        return [None if rng.random() < share else v for v in values]

    base = dt.datetime(2024, 1, 1)
    words = make_words(2 * n_rows, rng)
    return pl.DataFrame({
        "name": some_null(words[:n_rows]),
        "city": some_null(words[n_rows:]),
        "quantity": some_null([rng.randint(-50_000, 5_000_000) for _ in range(n_rows)]),
        "id": [rng.randint(0, 2**40) for _ in range(n_rows)],
        "price": some_null([rng.randint(0, 9_999_999) / 100 for _ in range(n_rows)]),
        "ratio": [rng.random() for _ in range(n_rows)],
        "ok": some_null([rng.random() < 0.5 for _ in range(n_rows)]),
        "at": some_null([base + dt.timedelta(seconds=rng.randrange(366 * 86400)) for _ in range(n_rows)]),
        "day": some_null([(base + dt.timedelta(days=rng.randrange(3000))).date() for _ in range(n_rows)]),
        "rarely": some_null([rng.random() for _ in range(n_rows)], share=0.9),
    })


def frame_tabrix(df, path):
    import tabrix
    from tabrix import xlsx

    book = tabrix.Book()
    t0 = time.perf_counter()
    tabrix.write_frame(book.add_sheet("Data"), df)
    t1 = time.perf_counter()
    xlsx.write(book, path)
    return t1 - t0


def frame_polars(df, path):
    df.write_excel(path, worksheet="Data")


def frame_pandas(pdf, path):
    pdf.to_excel(path, sheet_name="Data", engine="xlsxwriter", index=False)


def bench_frame(n_cells, repeats, rng, tmp):
    df = make_frame(n_cells // COLS, rng)
    pdf = df.to_pandas()
    contenders = {"tabrix": (frame_tabrix, df), "polars": (frame_polars, df), "pandas": (frame_pandas, pdf)}
    times = {k: [] for k in contenders}
    write_frame_part = []
    for i in range(repeats):
        for name, (fn, frame) in contenders.items():
            if name != "tabrix" and i > 0 and n_cells >= 1_000_000:
                continue  # the peers take seconds each at this size: once is enough
            path = os.path.join(tmp, f"{name}.xlsx")
            seconds, part = timed(fn, frame, path)
            assert os.path.getsize(path) > 0
            os.remove(path)
            times[name].append(seconds)
            if part is not None:
                write_frame_part.append(part)
    out = {k: best(v) for k, v in times.items()}
    out["write_frame"] = best(write_frame_part)
    return out


# ---- report ----------------------------------------------------------------------------------


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--sizes", default="200000,1000000")
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--skip-frame", action="store_true")
    args = ap.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    cpus = sorted(os.sched_getaffinity(0))
    print(f"Python {sys.version.split()[0]}, processors {cpus}, {load()}")
    bars = []

    print("\nwrite_rows of a list of tuples beside sheet.cell(r, c, str(v)) per value (ns per value)")
    print(f"{'values':>10} {'write_rows':>11} {'loop':>9} {'ratio':>7} {'generator':>10} {'cursor':>9}")
    for n in sizes:
        r = bench_rows(n, args.repeats, random.Random(SEED))
        ns = {k: v[0] * 1e9 / n for k, v in r.items()}
        ratio = r["loop"][0] / r["write_rows"][0]
        print(f"{n:>10,} {ns['write_rows']:>11.1f} {ns['loop']:>9.1f} {ratio:>6.2f}x "
              f"{ns['generator']:>10.1f} {ns['cursor']:>9.1f}")
        bars.append((f"write_rows at least 3x the cell loop ({n:,} values)", ratio, 3.0))

    if not args.skip_frame:
        print("\nDataFrame (10 columns) to a finished .xlsx file (seconds; best, median)")
        print(f"{'cells':>10} {'tabrix':>15} {'(write_frame)':>14} {'polars':>15} {'pandas':>15} "
              f"{'vs polars':>9} {'vs pandas':>9}")
        with tempfile.TemporaryDirectory() as tmp:
            for n in sizes:
                r = bench_frame(n, args.repeats, random.Random(SEED), tmp)
                vs_polars = r["polars"][0] / r["tabrix"][0]
                vs_pandas = r["pandas"][0] / r["tabrix"][0]

                def fmt(k):
                    return f"{r[k][0]:.3f} ({r[k][1]:.3f})"

                print(f"{n:>10,} {fmt('tabrix'):>15} {r['write_frame'][0]:>14.4f} {fmt('polars'):>15} "
                      f"{fmt('pandas'):>15} {vs_polars:>8.2f}x {vs_pandas:>8.2f}x")
                bars.append((f"frame to .xlsx at least 10x polars write_excel ({n:,} cells)", vs_polars, 10.0))
                bars.append((f"frame to .xlsx at least 10x pandas to_excel ({n:,} cells)", vs_pandas, 10.0))

    print(f"\n{load()}")
    print("\nBars")
    for label, ratio, bar in bars:
        print(f"  {'PASS' if ratio >= bar else 'FAIL'}  {label}: {ratio:.2f}x")


if __name__ == "__main__":
    main()
