"""The polars report example end to end: every frame row reaches the .xlsx file as its values,
with the header, the styles and the summary's totals."""

import datetime as dt

import pytest

openpyxl = pytest.importorskip("openpyxl")
pytest.importorskip("xlsxwriter")
pytest.importorskip("polars")

from conftest import run_example  # noqa: E402


@pytest.fixture(scope="module")
def example(tmp_path_factory):
    out = tmp_path_factory.mktemp("frame_report")
    module = run_example("frame_report.py", out)
    return module, openpyxl.load_workbook(out / "frame_report.xlsx")


def as_sheet_value(v):
    """A frame value as the spreadsheet gives it back: dates are midnight date-times."""
    if isinstance(v, dt.date) and not isinstance(v, dt.datetime):
        return dt.datetime.combine(v, dt.time())
    return v


def test_every_order_lands_with_its_header(example):
    module, wb = example
    orders = module["orders_frame"]()
    ws = wb["Orders"]
    got = list(ws.iter_rows(values_only=True))
    assert got[0] == tuple(orders.columns)
    assert got[1:] == [tuple(as_sheet_value(v) for v in row) for row in orders.iter_rows()]
    assert isinstance(got[1][0], str) and got[1][0].startswith("0")  # codes stay texts
    assert ws["A1"].font.bold and ws["E2"].number_format == "#,##0.00"
    assert ws["F2"].number_format == "yyyy-mm-dd hh:mm"


def test_the_summary_matches_polars(example):
    module, wb = example
    table = module["by_region"](module["orders_frame"]())
    ws = wb["By region"]
    assert ws["A1"].value == "Orders by region, 2026" and "A1:E1" in {str(r) for r in ws.merged_cells.ranges}
    rows = list(ws.iter_rows(min_row=3, values_only=True))
    assert rows[0] == tuple(table.columns)
    assert rows[1:-1] == list(table.iter_rows())
    assert rows[-1][:4] == ("Total", "=SUM(B4:B7)", "=SUM(C4:C7)", "=SUM(D4:D7)")
