"""The wheel users install: scripts/build-wheel makes a manylinux wheel (from the sdist, which
therefore holds everything the build needs) that carries the LICENSE, the stubs and the native
libraries the module links, and no test hooks; installed in a fresh virtual environment it
imports and runs a write-and-search round trip and the `tabrix` command.

A full build from scratch takes minutes, so these tests are marked `wheel`: plain pytest runs
leave them out and `scripts/run-tests` without arguments (CI) runs them."""

import pathlib
import subprocess
import sys
import tarfile
import zipfile

import pytest

pytestmark = pytest.mark.wheel

ROOT = pathlib.Path(__file__).resolve().parent.parent

ROUND_TRIP = """
import sys
import tabrix
from tabrix import readable

book = tabrix.Book()
sheet = book.add_sheet("Report")
sheet.cell(1, 1, "Total")
sheet.cell(1, 2, "1250")
assert sheet.find_cell_by_regex("Tot").letter == "A1"
class Source:
    name, sheet_state, merge_cells = "Report", "visible", None
    cells = [dict(row=c.row, column=c.column, value=c.value, formula=None, data_type=c.data_type)
             for c in sheet.cells]
finder = readable.create_finder([Source()])
found = finder.find_sheet_by_name("Report").find_cells_by_str("1250")
assert [c.letter for c in found] == ["B1"], found
assert '"sheets"' in book.to_json()
try:
    import tabrix._testing
except ImportError:
    pass
else:
    sys.exit("the test hooks were installed")
print(tabrix.__file__)
"""


@pytest.fixture(scope="module")
def built(tmp_path_factory):
    out = tmp_path_factory.mktemp("dist")
    done = subprocess.run(
        ["bash", str(ROOT / "scripts/build-wheel"), "--out", str(out)],
        capture_output=True, text=True,
    )
    assert done.returncode == 0, done.stdout + done.stderr
    (wheel,) = out.glob("tabrix-*.whl")
    (sdist,) = out.glob("tabrix-*.tar.gz")
    return wheel, sdist


def test_the_wheel_is_manylinux_with_its_libraries_license_and_stubs_and_no_hooks(built):
    wheel, _sdist = built
    assert "manylinux" in wheel.name
    names = zipfile.ZipFile(wheel).namelist()
    assert any(n.endswith(".dist-info/licenses/LICENSE") for n in names), names
    assert {"_tabrix.pyi", "tabrix/__init__.pyi", "tabrix/readable.pyi", "tabrix/py.typed"} <= set(
        names
    )
    bundled = [n for n in names if n.startswith("tabrix.libs/")]
    assert any("libpcre2-8" in n for n in bundled), bundled
    assert any("libdeflate" in n for n in bundled), bundled
    assert any("libisal" in n for n in bundled), bundled
    assert not [n for n in names if "_testing" in n or n.startswith(("tests/", "bench/"))]
    (module,) = [n for n in names if n.startswith("_tabrix.") and n.endswith(".so")]
    assert b"tabrix._testing" not in zipfile.ZipFile(wheel).read(module)


def test_the_sdist_holds_the_sources_and_the_license(built):
    _wheel, sdist = built
    with tarfile.open(sdist) as archive:
        names = {name.split("/", 1)[1] for name in archive.getnames() if "/" in name}
    assert {"CMakeLists.txt", "pyproject.toml", "LICENSE", "README.md", "python/_tabrix.pyi"} <= names
    assert any(n.startswith("core/src/") for n in names)
    assert any(n.startswith("core_py/src/") for n in names)


def test_the_wheel_installs_in_a_fresh_venv_and_round_trips(built, tmp_path):
    wheel, _sdist = built
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", str(venv)], check=True)
    python = venv / "bin" / "python"
    install = subprocess.run(
        [str(python), "-m", "pip", "install", "-q", "--no-deps", "--no-index", str(wheel)],
        capture_output=True, text=True,
    )
    assert install.returncode == 0, install.stdout + install.stderr
    run = subprocess.run([str(python), "-c", ROUND_TRIP], capture_output=True, text=True,
                         cwd=tmp_path)
    assert run.returncode == 0, run.stdout + run.stderr
    assert run.stdout.startswith(str(venv))
    # The module loads the copies inside the wheel, not the system's: PCRE2 always, libdeflate
    # and expat when it links them. (zlib is one of the libraries every manylinux system has,
    # so auditwheel leaves it to the system.)
    site = pathlib.Path(run.stdout.strip()).parent.parent
    (module,) = site.glob("_tabrix.*.so")
    ldd = subprocess.run(["ldd", str(module)], capture_output=True, text=True).stdout
    bundled = [line for line in ldd.splitlines()
               if any(name in line for name in ("libpcre2-8", "libdeflate", "libexpat"))]
    assert any("libpcre2-8" in line for line in bundled), ldd
    assert all(str(site / "tabrix.libs") in line for line in bundled), ldd
    version = subprocess.run([str(venv / "bin" / "tabrix"), "--version"], capture_output=True,
                             text=True)
    assert version.returncode == 0 and version.stdout.startswith("tabrix "), version
