"""Every code block of the README runs as written: the Python blocks in order, in one namespace,
in a fresh folder; then the shell blocks there, each line a command that must succeed and, when
it ends in a comment, print exactly that comment (<TAB> standing for a tab). A block that must
not run here (installing packages, C++) says why in an HTML comment just above it; a ```text
block is not code."""

import os
import pathlib
import re
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
FENCE = re.compile(r"^```(\w*)\n(.*?)^```$", re.MULTILINE | re.DOTALL)
NOT_RUN = re.compile(r"<!-- not run: [^>]+ -->\s*$")


def blocks(text):
    """(language, code, runs) of every fenced block, in order."""
    found = []
    for match in FENCE.finditer(text):
        before = text[: match.start()].rstrip("\n").rsplit("\n", 1)[-1]
        language, code = match.group(1), match.group(2)
        found.append((language, code, not NOT_RUN.search(before) and language != "text"))
    return found


def test_every_block_is_run_or_says_why_not():
    found = blocks((ROOT / "README.md").read_text())
    assert {lang for lang, _code, runs in found if runs} == {"python", "sh"}
    for language, code, runs in found:
        assert language, f"a block without a language:\n{code}"


def shell_lines(code):
    """(command, expected output or None) of each line of a shell block."""
    for line in code.splitlines():
        if not line.strip():
            continue
        command, _hash, comment = line.partition("  # ")
        expected = comment.strip().replace("<TAB>", "\t") if comment else None
        yield command.strip(), expected


def test_the_readme_runs_as_written(tmp_path, monkeypatch):
    found = blocks((ROOT / "README.md").read_text())
    monkeypatch.chdir(tmp_path)
    namespace = {"__name__": "__readme__"}
    for language, code, runs in found:
        if runs and language == "python":
            exec(compile(code, "README.md", "exec"), namespace)
    env = dict(os.environ, PATH=os.path.dirname(sys.executable) + os.pathsep + os.environ["PATH"])
    env.pop("NO_COLOR", None)
    ran = 0
    for language, code, runs in found:
        if not (runs and language == "sh"):
            continue
        for command, expected in shell_lines(code):
            done = subprocess.run(
                ["bash", "-c", command], capture_output=True, text=True, cwd=tmp_path, env=env
            )
            assert done.returncode == 0, (command, done.stdout, done.stderr)
            if expected is not None:
                assert done.stdout == expected + "\n", command
            ran += 1
    assert ran >= 3


def test_the_shell_line_reader():
    lines = list(shell_lines("a b  # x<TAB>y\nc || d\n\n"))
    assert lines == [("a b", "x\ty"), ("c || d", None)]
