"""The reference in docs/ is generated from the type stubs: it builds without a warning, and it
shows every public member the stubs document."""

import pathlib
import re
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    pytest.importorskip("mkdocstrings")
    out = tmp_path_factory.mktemp("site")
    built = subprocess.run(
        [sys.executable, "-m", "mkdocs", "build", "--strict", "--site-dir", str(out)],
        capture_output=True, text=True, cwd=ROOT,
    )
    assert built.returncode == 0, built.stdout + built.stderr
    return out


@pytest.mark.parametrize(
    ("page", "names"),
    [
        ("reference/tabrix", ["Book", "Sheet", "Cell", "Comment", "Service", "version"]),
        ("reference/readable", ["Finder", "ReadableSheet", "ReadableCell", "create_finder"]),
    ],
)
def test_the_reference_shows_each_member_of_the_stubs(site, page, names):
    html = (site / page / "index.html").read_text()
    anchors = set(re.findall(r'id="(tabrix[\w.]*)"', html))
    module = page.split("/")[1]
    prefix = "tabrix" if module == "tabrix" else f"tabrix.{module}"
    import _tabrix

    runtime = _tabrix if module == "tabrix" else _tabrix.readable
    expected = {f"{prefix}.{name}" for name in names}
    for name in runtime.__all__:
        value = getattr(runtime, name)
        if isinstance(value, type):
            expected |= {f"{prefix}.{name}.{m}" for m in vars(value) if not m.startswith("__")}
        elif callable(value):
            expected.add(f"{prefix}.{name}")
    assert sorted(expected - anchors) == []
