"""The main command's example runner on a copy of the examples folder with a
broken file in every family: each broken example is reported in one line
naming its file, every other example still runs, and the exit status tells
that something failed."""
import pathlib
import shutil
import subprocess
import sys

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"

# file (relative to the examples folder) -> its broken contents
BROKEN = {
    "data_science/cut.json": b'{"v16": {"interactive": {"initialConfiguration": {"id": "r", "nodes": [',
    "data_science/no_nodes.json": b'{"v16": {"static": {"id": "r", "participants": []}}}',
    "media_insights/stored_room_v1.json": b'{"v1": "not a room"}',
    "media_insights/create/bad_utf8.json": b'{"v5": {"id": "\xff\xfe"}}',
    "lookalike_media/cut.json": b'{"v3": {"v3": {"id": ',
    "audience_builder/no_target.json": b'{"audiences": []}',
    "audience_builder/rooms/refused.json": b'{"v7": {"id": "x"}}',
    "data_lab/bad_utf8.json": b'\xc3\x28',
}


def run(folder):
    return subprocess.run([sys.executable, str(EXAMPLES / "run.py"), str(folder)], capture_output=True, text=True,
                          timeout=300)


def test_bundled_examples_all_run():
    done = run(EXAMPLES)
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    assert "failed" not in done.stdout


def test_each_broken_example_is_reported_and_the_others_run(tmp_path):
    folder = tmp_path / "examples"
    shutil.copytree(EXAMPLES, folder, ignore=shutil.ignore_patterns("run.py", "__pycache__"))
    good = sorted(p.name for p in folder.rglob("*.json") if p.name not in ("requests.json", "stored_room_v1.json"))
    for name, content in BROKEN.items():
        (folder / name).write_bytes(content)
    done = run(folder)
    assert done.returncode == 1 and done.stderr == "", done.stderr[-3000:]
    lines = done.stdout.splitlines()
    failed = sorted(line.split(": failed: ")[0] for line in lines if ": failed: " in line)
    assert failed == sorted(BROKEN)
    for name in good:
        assert any(line.startswith(name + ": ") and ": failed: " not in line for line in lines), name
    # The requests of the media insights folder still run after its broken room.
    assert sum(" driver request of " in line for line in lines) >= 3
