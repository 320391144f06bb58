"""A report from a polars DataFrame, end to end: the frame, an aggregate of it, styles, .xlsx.

The order data is made up (seeded, so repeatable) as a data team would have it after a query:
a polars DataFrame with texts, integers, floats, booleans, date-times, dates and nulls.
`tabrix.write_frame` writes each frame into a sheet natively, column by column, with its
header; the styles, widths and the title are set on the sheets, and `tabrix.xlsx` renders the
workbook.

Run: python examples/frame_report.py [OUTPUT_DIR]        (default: ./report-output)
"""

from __future__ import annotations

import datetime as dt
import pathlib
import random
import sys
import time
from typing import Any

import polars as pl

import tabrix

REGIONS = ["North", "South", "East", "West"]
PRODUCTS = {"Widget": 12.5, "Gadget": 30.0, "Gizmo": 7.25, "Doohickey": 99.9}

STYLES: dict[str, dict[str, Any]] = {
    "title": {"bold": True, "font_size": 14},
    "header": {"bold": True, "bottom": 1},
    "money": {"num_format": "#,##0.00"},
    "date": {"num_format": "yyyy-mm-dd"},
    "when": {"num_format": "yyyy-mm-dd hh:mm"},
}


def orders_frame(n: int = 5000, seed: int = 2026) -> pl.DataFrame:
    """`n` orders: a code kept as text ("007"-style), region, product, quantity, unit price,
    time placed, whether shipped and when (null until shipped), and an optional discount."""
    rng = random.Random(seed)
    start = dt.datetime(2026, 1, 1, 8, 0)
    placed = [start + dt.timedelta(minutes=rng.randrange(365 * 24 * 60)) for _ in range(n)]
    shipped = [rng.random() < 0.8 for _ in range(n)]
    products = [rng.choice(list(PRODUCTS)) for _ in range(n)]
    return pl.DataFrame({
        "Code": [f"{i:06d}" for i in range(1, n + 1)],
        "Region": [rng.choice(REGIONS) for _ in range(n)],
        "Product": pl.Series(products, dtype=pl.Categorical),
        "Quantity": [rng.randrange(1, 20) for _ in range(n)],
        "Unit price": [PRODUCTS[p] for p in products],
        "Placed at": placed,
        "Shipped": shipped,
        "Ship date": [(t + dt.timedelta(days=rng.randrange(1, 9))).date() if s else None
                      for t, s in zip(placed, shipped)],
        "Discount": [round(rng.random() * 0.2, 2) if rng.random() < 0.3 else None for _ in range(n)],
    }).sort("Placed at")


def by_region(orders: pl.DataFrame) -> pl.DataFrame:
    """Orders, quantity and revenue (after discounts) per region."""
    revenue = pl.col("Quantity") * pl.col("Unit price") * (1 - pl.col("Discount").fill_null(0.0))
    return (
        orders.group_by("Region")
        .agg(pl.len().alias("Orders"), pl.col("Quantity").sum(), revenue.sum().round(2).alias("Revenue"),
             pl.col("Shipped").mean().round(3).alias("Shipped share"))
        .sort("Region")
    )


def style_columns(sheet: tabrix.Sheet, first_row: int, last_row: int, styles: dict[int, str]) -> None:
    """Gives the cells of each listed column, from `first_row` to `last_row`, its style."""
    for col, style in styles.items():
        for cell in sheet.get_cells_by_range(first_row, last_row, col, col):
            cell.style = style


def build(orders: pl.DataFrame) -> tabrix.Book:
    book = tabrix.Book()

    sheet = book.add_sheet("Orders")
    rows = tabrix.write_frame(sheet, orders)
    style_columns(sheet, 1, 1, {c: "header" for c in range(1, orders.width + 1)})
    style_columns(sheet, 2, rows, {5: "money", 6: "when", 8: "date"})
    for col, width in enumerate([9.0, 9.0, 11.0, 9.0, 10.0, 17.0, 9.0, 11.0, 9.0], start=1):
        sheet.set_width_column(col, width)

    summary = book.add_sheet("By region")
    summary.cell(1, 1, "Orders by region, 2026").style = "title"
    summary.add_merge_cells(1, 1, 1, 5)
    table = by_region(orders)
    rows = tabrix.write_frame(summary, table, row=3)
    style_columns(summary, 3, 3, {c: "header" for c in range(1, table.width + 1)})
    style_columns(summary, 4, 2 + rows, {4: "money"})
    total = 3 + rows
    tabrix.write_rows(summary, [("Total",)], row=total)
    summary.cell(total, 1).style = "header"
    for col, letter in ((2, "B"), (3, "C"), (4, "D")):
        cell = summary.cell(total, col)
        cell.formula = f"SUM({letter}4:{letter}{total - 1})"
        cell.style = "money" if col == 4 else "header"
    for col in range(1, 6):
        summary.set_width_column(col, 14.0)
    return book


def main(argv: list[str]) -> int:
    from tabrix import xlsx

    out = pathlib.Path(argv[1] if len(argv) > 1 else "report-output").resolve()
    out.mkdir(parents=True, exist_ok=True)
    orders = orders_frame()
    started = time.perf_counter()
    book = build(orders)
    path = out / "frame_report.xlsx"
    xlsx.write(book, path, styles=STYLES)
    took = time.perf_counter() - started
    cells = sum(len(s.cells) for s in book.sheets)
    print(f"{orders.height:,} orders ({orders.width} columns) and their summary: {cells:,} cells, "
          f"built and written in {took:.2f} s")
    print(f"  spreadsheet    {path} ({path.stat().st_size:,} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
