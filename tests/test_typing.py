"""The type stubs: mypy --strict accepts the examples and files that use every public member,
stubtest finds no difference from the runtime, the stubs name exactly what the modules hold,
and every public member carries a docstring."""

import inspect
import pathlib
import subprocess
import sys

import pytest

import _tabrix

ROOT = pathlib.Path(__file__).resolve().parent.parent


def test_the_stub_file_runs():
    out = subprocess.run([sys.executable, str(ROOT / "tests/typing/uses_everything.py")],
                         capture_output=True, text=True)
    assert out.returncode == 0, out.stderr


def test_mypy_strict_is_clean():
    pytest.importorskip("mypy")
    targets = [str(p) for p in sorted((ROOT / "tests/typing").glob("*.py"))]
    targets += [str(p) for p in sorted((ROOT / "examples").glob("*.py"))]
    out = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", *targets],
        capture_output=True, text=True, cwd=ROOT / "tests",
    )
    assert out.returncode == 0, out.stdout + out.stderr


def stub_names(path):
    import ast

    tree = ast.parse(path.read_text())
    names = set()
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names.add(node.target.id)
        elif isinstance(node, ast.ImportFrom):
            names.update(a.asname or a.name for a in node.names)
    return names


@pytest.mark.parametrize(
    ("module", "stub"),
    [(_tabrix, "python/tabrix/__init__.pyi"), (_tabrix.readable, "python/tabrix/readable.pyi")],
)
def test_stubs_cover_the_modules(module, stub):
    names = stub_names(ROOT / stub)
    assert set(module.__all__) <= names
    for cls_name in [n for n in module.__all__ if inspect.isclass(getattr(module, n))]:
        cls = getattr(module, cls_name)
        public = {m for m in dir(cls) if not m.startswith("__")}
        import ast

        tree = ast.parse((ROOT / stub).read_text())
        (node,) = [n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == cls_name]
        declared = {
            getattr(n, "name", None) or getattr(getattr(n, "target", None), "id", None) for n in node.body
        }
        assert public <= declared, (cls_name, public - declared)


def test_stubtest_finds_no_difference_from_the_runtime(tmp_path):
    """mypy's stubtest compares every stub with the imported module: names, __all__,
    signatures (constructors in __new__), properties, and that each submodule imports.
    Naming `tabrix` checks its stub submodules too (tabrix.readable among them); naming
    tabrix.readable as well would make mypy see that module twice."""
    pytest.importorskip("mypy")
    out = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "_tabrix", "tabrix"],
        capture_output=True, text=True, cwd=tmp_path,
    )
    assert out.returncode == 0, out.stdout + out.stderr
    assert "Success: no issues found" in out.stdout


STUBS = ["python/_tabrix.pyi", "python/tabrix/__init__.pyi", "python/tabrix/readable.pyi"]


def undocumented(path):
    """Public classes, functions, methods, properties and attributes of a stub file that
    have no docstring. Dunder methods are left out (a class's docstring describes its
    constructor), and so are property setters (the getter carries the text)."""
    import ast

    tree = ast.parse(path.read_text())
    missing = []
    if ast.get_docstring(tree) is None:
        missing.append("<module>")

    def check_body(body, prefix):
        for index, node in enumerate(body):
            if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
                name = node.target.id
                follower = body[index + 1] if index + 1 < len(body) else None
                documented = (
                    isinstance(follower, ast.Expr)
                    and isinstance(follower.value, ast.Constant)
                    and isinstance(follower.value.value, str)
                )
                if not name.startswith("_") or prefix == "" and name == "__version__":
                    if not documented:
                        missing.append(prefix + name)
            elif isinstance(node, (ast.FunctionDef, ast.ClassDef)):
                name = node.name
                if name.startswith("__") and name.endswith("__"):
                    continue
                if name.startswith("_") and not prefix:
                    continue  # private helpers of the stub itself
                setter = any(
                    isinstance(d, ast.Attribute) and d.attr in ("setter", "deleter")
                    for d in getattr(node, "decorator_list", [])
                )
                if setter:
                    continue
                if ast.get_docstring(node) is None:
                    missing.append(prefix + name)
                if isinstance(node, ast.ClassDef):
                    check_body(node.body, prefix + name + ".")

    check_body(tree.body, "")
    return missing


@pytest.mark.parametrize("stub", STUBS)
def test_every_public_stub_member_has_a_docstring(stub):
    assert undocumented(ROOT / stub) == []


def test_the_docstring_check_sees_a_missing_docstring(tmp_path):
    stub = tmp_path / "m.pyi"
    stub.write_text(
        '"""Module."""\n'
        "class A:\n"
        '    """A."""\n'
        "    def f(self) -> None: ...\n"
        "    @property\n"
        '    def p(self) -> int:\n        """P."""\n'
        "    @p.setter\n"
        "    def p(self, value: int) -> None: ...\n"
        "    def _hook(self) -> None: ...\n"
        "def g() -> None: ...\n"
    )
    assert undocumented(stub) == ["A.f", "A._hook", "g"]


def test_the_runtime_members_are_all_in_a_stub_with_a_docstring():
    """Every public member the runtime lists is declared, with a docstring, in the stubs: a
    member added to the module without its documentation fails here."""
    import ast

    documented = set()
    for stub, module in (("python/tabrix/__init__.pyi", "tabrix"),
                         ("python/tabrix/readable.pyi", "tabrix.readable")):
        tree = ast.parse((ROOT / stub).read_text())
        for node in tree.body:
            if isinstance(node, (ast.FunctionDef, ast.ClassDef)) and ast.get_docstring(node):
                documented.add(f"{module}.{node.name}")
                for member in getattr(node, "body", []):
                    if isinstance(member, ast.FunctionDef) and ast.get_docstring(member):
                        documented.add(f"{module}.{node.name}.{member.name}")
                    elif isinstance(member, ast.AnnAssign):
                        documented.add(f"{module}.{node.name}.{member.target.id}")
    expected = set()
    for module in (_tabrix, _tabrix.readable):
        name = "tabrix.readable" if module is _tabrix.readable else "tabrix"
        for member in module.__all__:
            value = getattr(module, member)
            if inspect.isclass(value):
                expected.add(f"{name}.{member}")
                expected |= {
                    f"{name}.{member}.{m}" for m in vars(value) if not m.startswith("__")
                }
            elif callable(value):
                expected.add(f"{name}.{member}")
    assert sorted(expected - documented) == []
