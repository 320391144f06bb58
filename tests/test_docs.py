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


def test_the_reference_shows_the_stub_texts_not_the_runtime_ones(site):
    """The module's own __doc__ texts stay as they are; the reference shows the stubs'."""
    import ast
    import html as markup

    import _tabrix

    page = markup.unescape(re.sub(r"<[^>]+>", "", (site / "reference/tabrix/index.html").read_text()))
    page = " ".join(page.split())
    tree = ast.parse((ROOT / "python/tabrix/__init__.pyi").read_text())
    stub_docs = {n.name: ast.get_docstring(n) for n in tree.body if isinstance(n, ast.FunctionDef)}
    checked = 0
    for name in ("version", "column_number_to_letter", "get_letter_coordinate"):
        runtime_doc = (getattr(_tabrix, name).__doc__ or "").strip()
        assert stub_docs[name].splitlines()[0].replace("`", "") in page
        if runtime_doc and runtime_doc != stub_docs[name]:
            assert " ".join(runtime_doc.splitlines()[0].split()) not in page
            checked += 1
    assert checked
