"""The user's reference (docs/reference.md) against the module: every name
the module exports is documented with its arguments, the worked calls run
as written, and the package says its version."""
import os
import pathlib
import re
import subprocess
import sys
import tomllib
from importlib import metadata

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
REFERENCE = (ROOT / "docs" / "reference.md").read_text()


def test_every_exported_name_is_in_the_reference_with_its_arguments(kvl):
    documented = set(re.findall(r"^\| `(\w+)\(([^)]*)\)`", REFERENCE, re.M))
    functions = [name for name in kvl.__all__ if not isinstance(getattr(kvl, name), type)]
    assert len(functions) == 37
    exported = {(name, getattr(kvl, name).__text_signature__[1:-1]) for name in functions}
    assert documented == exported
    for name in kvl.__all__:
        if isinstance(getattr(kvl, name), type):
            assert f"| `{name}` |" in REFERENCE, name


def test_worked_calls_run_as_written(kvl):
    blocks = re.findall(r"```python\n(.*?)```", REFERENCE, re.S)
    scope = {"kvl": kvl}
    exec("import json, pathlib", scope)
    cwd = os.getcwd()
    os.chdir(ROOT)
    try:
        for block in blocks:
            exec(block, scope)
    finally:
        os.chdir(cwd)
    # The framing helpers of the conventions against the module's output.
    room = scope["compiled"]
    body = scope["unframed"](room)
    assert scope["framed"](body) == room and len(body) > 127
    assert scope["framed"](b"") == b"\x00"


def test_package_version_is_the_metadata_version():
    import velmora_vud_compiler

    try:
        expected = metadata.version("velmora_vud_compiler")
    except metadata.PackageNotFoundError:
        expected = "0+unknown"
    assert velmora_vud_compiler.__version__ == expected
    project = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]
    assert project["readme"] == "README.md" and "Typing :: Typed" in project["classifiers"]


@pytest.mark.parametrize("method", ["spawn", "fork"])
def test_parallel_compile_example_runs_as_written(kvl, method):
    # The workers import the module the tests import.
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(kvl.__file__).parents[1]))
    done = subprocess.run([sys.executable, str(ROOT / "examples" / "parallel_compile.py"), "--workers", "2",
                           "--start-method", method], capture_output=True, text=True, timeout=300, env=env)
    assert done.returncode == 0, done.stderr[-3000:]
    assert "the same as compiled here" in done.stdout
