"""A missing build dependency stops the build with one line naming the Debian and Fedora
packages that provide it (CMake configure, with the pkg-config search path limited to the
modules of the other dependencies)."""

import pathlib
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
MODULES = {
    "libpcre2-8": "install the Debian package libpcre2-dev (Fedora: pcre2-devel)",
    "zlib": "install the Debian package zlib1g-dev (Fedora: zlib-devel)",
    "libdeflate": "install the Debian package libdeflate-dev (Fedora: libdeflate-devel)",
    "libisal": "install the Debian package libisal-dev (Fedora: isa-l-devel)",
    "expat": "install the Debian package libexpat1-dev (Fedora: expat-devel)",
}


def tool(name):
    found = shutil.which(name, path=str(pathlib.Path(sys.executable).parent)) or shutil.which(name)
    if found is None:
        pytest.skip(f"{name} is not installed")
    return found


@pytest.mark.parametrize("missing", MODULES)
def test_a_missing_package_is_named_in_one_line(tmp_path, missing):
    pkg_config = tool("pkg-config")
    cmake = tool("cmake")
    present = tmp_path / "pkgconfig"
    present.mkdir()
    for module in MODULES:
        if module != missing:
            path = subprocess.run([pkg_config, "--path", module], capture_output=True,
                                  text=True, check=True).stdout.strip()
            shutil.copy(path, present)
    done = subprocess.run(
        [cmake, "-S", str(ROOT), "-B", str(tmp_path / "build"), "-G", "Ninja",
         f"-DCMAKE_MAKE_PROGRAM={tool('ninja')}", f"-DPython_EXECUTABLE={sys.executable}"],
        capture_output=True, text=True, env={"PATH": "/usr/bin:/bin", "PKG_CONFIG_LIBDIR": str(present)},
    )
    assert done.returncode != 0
    lines = [line.strip() for line in done.stderr.splitlines()]
    assert f"tabrix needs {missing}: {MODULES[missing]}" in lines, done.stderr
