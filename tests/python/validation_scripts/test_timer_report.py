"""The worker package's timer report ("timer_report.csv", which a debug-mode
room's "<node>_timer_report" copies take): a node reports the entry points
its script calls when the room configuration it mounts has "enableDebugMode"
true, and writes nothing otherwise (a node that mounts no configuration
cannot tell, and writes nothing). The room runs of every family check the
reports of whole rooms in debug mode, each node's steps among them, and the
switch runs that no node writes one with debug mode off."""
import importlib
import json
import sys

import pytest

from enclave.harness import RESOURCES, unpack
from worker_import import imported_from

ARCHIVE = RESOURCES / "lookalike_media/zv_media_vud_v3.tar.gz"
ROOM_CONFIG = {"modelEvaluation": None, "enableDebugMode": False}


@pytest.fixture(scope="module")
def package_root(tmp_path_factory):
    return unpack(ARCHIVE.read_bytes(), tmp_path_factory.mktemp("package"))


@pytest.mark.parametrize("mounted, reports", [
    ({"lm_vud_config.json": {**ROOM_CONFIG, "enableDebugMode": True}}, True),
    ({"lm_vud_config.json": ROOM_CONFIG}, False),
    ({"lm_vud_config.json": {**ROOM_CONFIG, "enableDebugMode": None}}, False),
    ({"config.json": {"modelEvaluation": None, "enableDebugMode": True, "enableInsights": True}}, True),
    ({"config.json": {"modelEvaluation": None, "enableDebugMode": False, "enableInsights": True}}, False),
    ({"lm_vud_config.json": "{not json"}, False),
    ({}, False),
])
def test_a_node_reports_the_entry_points_it_called(package_root, tmp_path, mounted, reports):
    inputs, outputs = tmp_path / "input", tmp_path / "output"
    inputs.mkdir()
    outputs.mkdir()
    for name, content in mounted.items():
        (inputs / name).write_text(content if isinstance(content, str) else json.dumps(content))
    room_config = tmp_path / "room.json"
    room_config.write_text(json.dumps(ROOM_CONFIG))
    finders = sys.meta_path[:]
    try:
        with imported_from(package_root, "zv_media_vud.io.timer") as (timer,):
            timer.start(str(outputs), mounted=str(inputs / "zv_media_vud.tar.gz"))
            zv = importlib.import_module("zv_media_vud.families.lookalike_media")
            # init_from_path calls init_from_config: one step, its caller's.
            assert zv.init_from_path(config_path=str(room_config)) == ROOM_CONFIG
            with pytest.raises(zv.MediaVudError):
                zv.init_from_config({})
            assert zv.init_from_path.__name__ == "init_from_path" and zv.current_config() == ROOM_CONFIG
    finally:
        sys.meta_path[:] = finders
    report = outputs / "timer_report.csv"
    assert sorted(p.name for p in outputs.iterdir()) == (["timer_report.csv"] if reports else [])
    if reports:
        header, *rows = report.read_text().splitlines()
        assert header == "step,seconds"
        assert [row.split(",")[0] for row in rows] == ["init_from_path", "init_from_config", "current_config"]
        assert all(0 <= float(row.split(",")[1]) < 60 for row in rows)

