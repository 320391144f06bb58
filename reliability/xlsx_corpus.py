"""Build the reader's corpus (tests/xlsx_corpus.py) and compare tabrix.xlsx.read with the
openpyxl route on every file.

    .venv/bin/python reliability/xlsx_corpus.py [--out DIR] [--random N] [--packages N] [--layouts] [--no-soffice]
        [CASE...]

Every case is read as made (with --layouts also in every zip layout of TRANSFORMS); --random N
adds N random openpyxl workbooks, --packages N random hand-made packages. Prints one line per difference and the totals;
exits non-zero when any file differs. Files are kept in DIR (default build/xlsx-corpus).
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))

import xlsx_corpus  # noqa: E402


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default="build/xlsx-corpus")
    ap.add_argument("--random", type=int, default=0)
    ap.add_argument("--packages", type=int, default=0, help="random hand-made packages")
    ap.add_argument("--layouts", action="store_true", help="also every zip layout of each file")
    ap.add_argument("--no-soffice", action="store_true")
    ap.add_argument("--no-cases", action="store_true", help="only the random files")
    ap.add_argument("cases", nargs="*")
    args = ap.parse_args()
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    names = args.cases or ([] if args.no_cases else sorted(xlsx_corpus.CASES))
    files = []
    for name in names:
        if xlsx_corpus.needs_soffice(name) and (args.no_soffice or xlsx_corpus.SOFFICE is None):
            continue
        path = out / f"{name}.xlsx"
        try:
            xlsx_corpus.build(name, path)
        except Exception as e:  # noqa: BLE001 - a producer that cannot make the case
            print(f"BUILD {name}: {type(e).__name__}: {e}")
            continue
        files.append(path)
    for seed in range(args.random):
        files.append(xlsx_corpus.random_workbook(seed, out / f"random_{seed}.xlsx"))
    for seed in range(args.packages):
        files.append(xlsx_corpus.random_package(seed, out / f"package_{seed}.xlsx"))
    for base in list(files) if args.layouts else []:
        data = base.read_bytes()
        for tname, transform in xlsx_corpus.TRANSFORMS.items():
            variant = out / f"{base.stem}~{tname}.xlsx"
            variant.write_bytes(transform(data))
            files.append(variant)
    bad = unreadable = 0
    for path in files:
        problem = xlsx_corpus.check(path, unreadable=True)
        if problem == "":
            unreadable += 1
            print(f"UNREADABLE by openpyxl (tabrix: clean error or result) {path.name}")
        elif problem:
            bad += 1
            print(f"DIFF {path.name}: {problem[:600]}")
    print(f"{len(files)} files, {len(files) - bad - unreadable} match, {unreadable} unreadable by "
          f"openpyxl and handled cleanly, {bad} differ")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
