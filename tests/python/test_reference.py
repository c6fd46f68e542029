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


def test_readme_first_call_runs_as_written(kvl, capsys):
    blocks = re.findall(r"```python\n(.*?)```", (ROOT / "README.md").read_text(), re.S)
    cwd = os.getcwd()
    os.chdir(ROOT)
    try:
        exec(blocks[0], {})
    finally:
        os.chdir(cwd)
    assert re.match(r"retail-insights-2026 \d+ elements, \d+ compute nodes", capsys.readouterr().out)


def test_messages_decode_whole_frames_only(kvl):
    from velmora_vud_compiler import messages

    room_text = (ROOT / "examples" / "data_science" / "v16_static_retail_insights.json").read_text()
    compiled = kvl.compile_data_science_data_room(room_text).data_room
    room = messages.parse_length_prefixed(messages.DataRoom, compiled)
    assert room.id and messages.length_prefixed(room) == compiled
    # A frame cut short, or with bytes after it, is refused, never read as a smaller room.
    for broken in (compiled[:34], compiled[:1], b"", compiled + b"\x00", b"\x80\x80"):
        with pytest.raises(ValueError):
            messages.parse_length_prefixed(messages.DataRoom, broken)
    assert messages.parse_length_prefixed(messages.UserAuth, b"\x00") == messages.UserAuth()
    assert messages.frame(b"x" * 300)[:2] == b"\xac\x02"
    with pytest.raises(KeyError):
        messages.message_class("data_room.NoSuchMessage")


def test_shipped_schema_is_the_schema_in_proto(tmp_path):
    """The one test that runs protoc: the shipped schema is proto/'s."""
    import shutil

    from google.protobuf import descriptor_pb2

    if shutil.which("protoc") is None:
        pytest.skip("protoc is not installed (scripts/setup.sh brings it with the test stack)")

    from velmora_vud_compiler import messages

    out = tmp_path / "protocol.desc"
    sources = sorted(p.name for p in (ROOT / "proto").glob("*.proto"))
    subprocess.run(["protoc", f"--proto_path={ROOT / 'proto'}", "--include_imports",
                    f"--descriptor_set_out={out}", *sources], check=True)
    shipped = pathlib.Path(messages.__file__).with_name("protocol.desc").read_bytes()
    source = (ROOT / "python" / "velmora_vud_compiler" / "protocol.desc").read_bytes()
    expected = descriptor_pb2.FileDescriptorSet.FromString(out.read_bytes())
    assert descriptor_pb2.FileDescriptorSet.FromString(shipped) == expected, \
        "python/velmora_vud_compiler/protocol.desc is not proto/: write it anew with " \
        "protoc --proto_path=proto --include_imports --descriptor_set_out=python/velmora_vud_compiler/protocol.desc"
    assert descriptor_pb2.FileDescriptorSet.FromString(source) == expected


# What the type checker refuses of the stubs: a str where the functions
# want a list of texts, a DataLabNode made by a call.
STUB_CASES = [
    ('kvl.get_data_lab_node_id(kvl.DataLabNode.Users, ["MDCR_DATA_NODE_NAMES"])', None),
    ('kvl.get_data_lab_node_id(kvl.DataLabNode.Users, ("MDCR_DATA_NODE_NAMES",))', None),
    ('kvl.get_data_lab_node_id(kvl.DataLabNode.Users, "MDCR_DATA_NODE_NAMES")', "arg-type"),
    ('kvl.get_audience_dependencies("a", ["{}"])', None),
    ('kvl.get_audience_dependencies("a", "{}")', "arg-type"),
    ('kvl.get_parameter_payloads("a", "{}")', "arg-type"),
    ('kvl.does_audience_depend_on_lookalike_audience("a", "{}")', "arg-type"),
    ('kvl.verify_data_room(b"", [b""], b"")', None),
    ('kvl.verify_data_room(b"", b"", b"")', "arg-type"),
    ("kvl.DataLabNode()", "call-arg"),
    ("kvl.DataLabNode(1)", "arg-type"),
    ("_: typing.Hashable = kvl.DataLabNode.Users", "assignment"),
]


def test_stubs_refuse_what_the_module_refuses(tmp_path):
    lines = ["import typing; from velmora_vud_compiler import _kvl_py as kvl"] + [code for code, _ in STUB_CASES]
    (tmp_path / "calls.py").write_text("\n".join(lines) + "\n")
    done = subprocess.run([sys.executable, "-m", "mypy", "--no-incremental", "--show-error-codes",
                           "--cache-dir", str(tmp_path / "cache"), str(tmp_path / "calls.py")],
                          capture_output=True, text=True, cwd=tmp_path)
    found = {}
    for line in done.stdout.splitlines():
        match = re.match(r".*calls\.py:(\d+): error: .*\[([\w-]+)\]$", line)
        if match:
            found.setdefault(int(match[1]) - 2, set()).add(match[2])
    for i, (code, expected) in enumerate(STUB_CASES):
        assert found.get(i, set()) == ({expected} if expected else set()), (code, done.stdout)


# The minimal creation payloads that docs/records.md shows: every key they
# hold is required, and each creates a room that compiles.
PAYLOADS = {"media_insights_v5": ("create_media_insights_vud_serialized", "compile_media_insights_vud_serialized"),
            "lookalike_media_v3": ("create_lookalike_media_data_room_serialized",
                                   "compile_lookalike_media_data_room_serialized"),
            "ab_media_v7": ("create_ab_media_vud_serialized", "compile_ab_media_vud_serialized"),
            "data_lab_v15": ("create_data_lab_serialized", "compile_data_lab_serialized")}


@pytest.mark.parametrize("name", PAYLOADS)
def test_the_minimal_payloads_of_the_records_page_create_and_compile(kvl, name):
    import json

    create, compile_ = (getattr(kvl, f) for f in PAYLOADS[name])
    text = (ROOT / "docs" / "payloads" / f"{name}.json").read_text()
    assert f"docs/payloads/{name}.json" in (ROOT / "docs" / "records.md").read_text()
    compile_(create(text))
    outer = json.loads(text)
    path, payload = [], outer
    while len(payload) == 1 and isinstance(next(iter(payload.values())), dict):  # the version tags
        (tag, payload), = payload.items()
        path.append(tag)
    for key in payload:  # each key is needed
        cut = {k: v for k, v in payload.items() if k != key}
        for tag in reversed(path):
            cut = {tag: cut}
        with pytest.raises(OSError, match=f"missing field `{key}`"):
            create(json.dumps(cut))
